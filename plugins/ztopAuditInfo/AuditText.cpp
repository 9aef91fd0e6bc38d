#include "plugins/ztopAuditInfo/AuditText.h"

#include <utility>

namespace zt {

struct AuditText::Rep {
  explicit Rep(std::string_view t) : text(t) {}
  // Not atomic: a locked add waits for every store before it, and an
  // operation's texts are copied into memory just written.
  uint32_t refs = 1;
  const std::string text;
};

namespace {

const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

}  // namespace

AuditText::AuditText(std::string_view text) {
  if (!text.empty()) rep_ = new Rep(text);
}

AuditText::AuditText(const AuditText& other) noexcept : rep_(other.rep_) {
  if (rep_) ++rep_->refs;
}

AuditText& AuditText::operator=(const AuditText& other) noexcept {
  AuditText copy(other);
  std::swap(rep_, copy.rep_);
  return *this;
}

AuditText& AuditText::operator=(AuditText&& other) noexcept {
  std::swap(rep_, other.rep_);
  return *this;
}

AuditText::~AuditText() {
  if (rep_ && --rep_->refs == 0) delete rep_;
}

const std::string& AuditText::str() const { return rep_ ? rep_->text : emptyText(); }

AuditTexts::~AuditTexts() = default;

AuditText AuditTexts::intern(std::string_view text) {
  if (text.empty()) return {};
  auto found = texts_.find(text);
  if (found == texts_.end()) found = texts_.emplace(text).first;
  return *found;
}

void AuditTexts::dropUnused() {
  std::erase_if(texts_, [](const AuditText& t) { return t.rep_->refs == 1; });
}

}  // namespace zt
