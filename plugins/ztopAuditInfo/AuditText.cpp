/*
 * Creates shared texts, keeping the empty text as a null pointer, and interns them so equal
 * strings return one shared object.
 */
#include "plugins/ztopAuditInfo/AuditText.h"

namespace zt {

AuditText::AuditText(std::string_view text) {
  if (!text.empty()) rep_ = new Rep(text);
}

AuditTexts::~AuditTexts() = default;

AuditText AuditTexts::intern(std::string_view text) {
  if (text.empty()) return {};
  auto found = texts_.find(text);
  if (found == texts_.end()) found = texts_.emplace(text).first;
  return *found;
}

void AuditTexts::dropUnused() {
  // rep_ is never null here because intern stores no empty text; a count of 1 is the set's own
  // copy.
  std::erase_if(texts_, [](const AuditText& t) { return t.rep_->refs == 1; });
}

}  // namespace zt
