/*
 * Keeps pending section writes and deletions in a map keyed by lower-case name, laid over the task
 * file: listings and reads check the map first and fall back to the file. copy and remove change
 * only the map, and commit writes each entry into the file. withSectionsInScratch copies the file
 * into a private folder, writes the edited sections at a prefix into the copy, and lets the given
 * work change it. It then replaces that prefix's edits with what the copy holds.
 */
#include "plugins/ztopMultiPlugin/SectionEdits.h"

#include <utility>

#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/PrivateFiles.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "plugins/ztopMultiPlugin/SubTasks.h"
#include "ztLib/Text.h"

namespace zt {

std::vector<std::string> SectionEdits::collect(const std::string& prefix) const {
  std::vector<std::string> names;
  // Sections from the file come first, except those with a pending edit; the live edits at the
  // prefix follow in lower-case key order, and deletions are skipped.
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
  // A section marked deleted reads as empty.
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
    // Replaces any pending edit of the same name, whatever its case.
    edits_[key] = std::move(s);
  }
}

void SectionEdits::remove(const std::string& prefix) {
  // Includes sections that exist only as pending edits, so every one of them ends up marked as
  // deleted.
  for (const std::string& name : collect(prefix)) edits_[toLowerAscii(name)] = std::nullopt;
}

bool SectionEdits::replaceInFile(const std::string& file, const std::string& prefix,
                                 const std::vector<Section>& sections) {
  // Only what differs is written, so that sections stay where they were.
  std::map<std::string, const Section*> wanted;
  for (const Section& s : sections) wanted[toLowerAscii(s.name)] = &s;
  for (const std::string& name : collectPluginSections(file, prefix)) {
    // Sections at the prefix that are not wanted are deleted first.
    if (wanted.count(toLowerAscii(name)) == 0 && !os::deleteProfileSection(file, name)) {
      return false;
    }
  }
  for (const Section& s : sections) {
    // Read again on each pass because the earlier writes may have added sections; a section whose
    // entries already match is not rewritten.
    const std::vector<std::string> present = os::getProfileSectionNames(file);
    bool same = false;
    for (const std::string& name : present) {
      if (equalsNoCase(name, s.name)) same = os::getProfileSection(file, name) == s.entries;
    }
    if (!same && !os::writeProfileSection(file, s.name, s.entries)) return false;
  }
  return true;
}

std::string SectionEdits::scratchFolder() const {
  // For "/t/task.ini" this gives "/t/.task.ini.subtask".
  return os::folderOfPath(file_) + "/." + os::fileNameOfPath(file_) + ".subtask";
}

void SectionEdits::removeScratch() const {
  const std::string folder = scratchFolder();
  std::vector<os::DirectoryEntry> entries;
  // With no folder there is nothing left to remove.
  if (!os::readDirectory(folder, entries)) return;
  // The copy, and what a write into it left when the process died.
  for (const os::DirectoryEntry& e : entries) os::removeFile(folder + "/" + e.name);
  os::removeDirectory(folder);
}

bool SectionEdits::withSectionsInScratch(const std::string& prefix,
                                         const std::function<void(const std::string& copy)>& work) {
  // Clears any folder a killed run left behind, so that the kCreateNew open below can succeed.
  removeScratch();
  const std::string folder = scratchFolder();
  // Owner-only: the copy holds the task's scrambled passwords too.
  if (!os::createPrivateDirectory(folder)) return false;
  const std::string copy = folder + "/" + os::fileNameOfPath(file_);
  std::string content;
  os::NameKind kind;
  // A task file not written yet gives an empty copy.
  if (!os::readOwnFile(file_, content, kind)) content.clear();
  os::UniqueFd fd(os::openOwnFile(copy, 0600, os::OwnFileOpen::kCreateNew, kind));
  std::vector<Section> edited;
  for (const std::string& name : collect(prefix)) edited.push_back({name, read(name)});
  if (fd.get() < 0 || !os::writeAll(fd.get(), content.data(), content.size()) ||
      !os::closeFile(fd) || !replaceInFile(copy, prefix, edited)) {
    // Saved because the cleanup may change the last error before it is set again for the caller.
    const uint32_t error = os::lastError();
    removeScratch();
    os::setLastError(error);
    return false;
  }
  work(copy);
  // All edits at the prefix are dropped and rebuilt from the copy, so sections that the work
  // deleted end up as deletions and new sections become edits.
  remove(prefix);
  for (const std::string& name : collectPluginSections(copy, prefix)) {
    edits_[toLowerAscii(name)] = Section{name, os::getProfileSection(copy, name)};
  }
  removeScratch();
  return true;
}

bool SectionEdits::commit() {
  for (const auto& [lower, section] : edits_) {
    // A deletion is written under the lower-case key, which works because section names compare
    // without case. If a write fails, the entries before it are already in the file and the whole
    // map is kept.
    const bool ok = section ? os::writeProfileSection(file_, section->name, section->entries)
                            : os::deleteProfileSection(file_, lower);
    if (!ok) return false;
  }
  edits_.clear();
  return true;
}

}  // namespace zt
