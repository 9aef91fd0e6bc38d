#include "plugins/ztopMultiPlugin/SectionEdits.h"

#include <utility>

#include "plugins/ztopMultiPlugin/SubTasks.h"
#include "ztLib/Text.h"

namespace zt {

std::vector<std::string> SectionEdits::collect(const std::string& prefix) const {
  std::vector<std::string> names;
  for (const std::string& name : collectPluginSections(file_, prefix)) {
    if (edits_.count(toLowerAscii(name)) == 0) names.push_back(name);
  }
  for (const auto& [lower, section] : edits_) {
    if (section && sectionBelongsTo(section->name, prefix)) names.push_back(section->name);
  }
  return names;
}

os::ProfileEntries SectionEdits::read(const std::string& section) const {
  const auto it = edits_.find(toLowerAscii(section));
  if (it == edits_.end()) return os::getProfileSection(file_, section);
  return it->second ? it->second->entries : os::ProfileEntries();
}

void SectionEdits::copy(const std::vector<std::string>& names, const std::string& source,
                        const std::string& oldPrefix, const std::string& newPrefix) {
  // Read all first: source and target may overlap in this file.
  std::vector<Section> copies;
  for (const std::string& name : names) {
    copies.push_back({copiedSectionName(name, oldPrefix, newPrefix),
                      source == file_ ? read(name) : os::getProfileSection(source, name)});
  }
  for (Section& s : copies) {
    const std::string key = toLowerAscii(s.name);
    edits_[key] = std::move(s);
  }
}

void SectionEdits::remove(const std::string& prefix) {
  for (const std::string& name : collect(prefix)) edits_[toLowerAscii(name)] = std::nullopt;
}

bool SectionEdits::replaceInFile(const std::string& prefix,
                                 const std::vector<Section>& sections) const {
  // Only what differs is written, so that sections put back stay where they were.
  std::map<std::string, const Section*> wanted;
  for (const Section& s : sections) wanted[toLowerAscii(s.name)] = &s;
  for (const std::string& name : collectPluginSections(file_, prefix)) {
    if (wanted.count(toLowerAscii(name)) == 0 && !os::deleteProfileSection(file_, name)) {
      return false;
    }
  }
  for (const Section& s : sections) {
    const std::vector<std::string> present = os::getProfileSectionNames(file_);
    bool same = false;
    for (const std::string& name : present) {
      if (equalsNoCase(name, s.name)) same = os::getProfileSection(file_, name) == s.entries;
    }
    if (!same && !os::writeProfileSection(file_, s.name, s.entries)) return false;
  }
  return true;
}

void SectionEdits::withSectionsInFile(const std::string& prefix,
                                      const std::function<void()>& work) {
  std::vector<Section> before;
  for (const std::string& name : collectPluginSections(file_, prefix)) {
    before.push_back({name, os::getProfileSection(file_, name)});
  }
  std::vector<Section> edited;
  for (const std::string& name : collect(prefix)) edited.push_back({name, read(name)});
  replaceInFile(prefix, edited);
  work();
  remove(prefix);
  for (const std::string& name : collectPluginSections(file_, prefix)) {
    edits_[toLowerAscii(name)] = Section{name, os::getProfileSection(file_, name)};
  }
  replaceInFile(prefix, before);
}

bool SectionEdits::commit() {
  for (const auto& [lower, section] : edits_) {
    const bool ok = section ? os::writeProfileSection(file_, section->name, section->entries)
                            : os::deleteProfileSection(file_, lower);
    if (!ok) return false;
  }
  edits_.clear();
  return true;
}

}  // namespace zt
