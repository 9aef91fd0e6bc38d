/*
 * Decides from a task's settings which seen changes become events. The constructor turns the
 * excluded folders and the filters with known codes into lists, with filter values lower-cased.
 * wants checks the event kind first, then exclusion of the new and old paths, then the filters
 * (for file kinds only). watches tells which folders need a watch at all. config_ is held by
 * reference, so the settings must outlive this object.
 */
#include "host/EventSelection.h"

#include "ztLib/PathHelpers.h"
#include "ztLib/UnicodeCase.h"
#include "ztLib/WildcardPattern.h"

namespace zt::host {

namespace {

// The filter codes the settings files are known to use: which part of the
// file is tested and how.
constexpr int kPartWholeName = 0;
constexpr int kPartExtension = 3;
constexpr int kMatchEquals = 0;
constexpr int kMatchWildcard = 3;

// True only for strictly deeper paths: "/a/b/c" is below "/a/b", but "/a/bc" is not, since the
// character after the prefix is 'c'. Root is handled apart because its own text already ends in
// '/'.
bool isBelow(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path[dir.size()] == '/' || dir == "/");
}

bool isFileKind(EventKind kind) {
  return kind == kEventFileNew || kind == kEventFileChange || kind == kEventFileDelete ||
         kind == kEventFileRename;
}

}  // namespace

EventSelection::EventSelection(const CTaskConfig& config) : config_(config) {
  const auto& dirs = config.excludeDirectories();
  const auto& subs = config.excludeSubdirectories();
  // A folder without a matching subfolder flag also excludes its subfolders: with three folders
  // and two flags, the third gets withSubfolders true.
  for (size_t i = 0; i < dirs.size(); ++i) exclude(dirs[i], i >= subs.size() || subs[i] != 0);

  for (size_t i = 0; i < config.filters().size(); ++i) {
    const CEventFilter& f = *config.filters()[i];
    const bool knownPart = f.filepart == kPartWholeName || f.filepart == kPartExtension;
    const bool knownMatch = f.matchtype == kMatchEquals || f.matchtype == kMatchWildcard;
    // A filter with an unknown part or test is left out entirely, so it neither fires nor
    // suppresses; it is only named in ignoredFilters_.
    if (!knownPart || !knownMatch) {
      ignoredFilters_.push_back("filter " + std::to_string(i) + " (part " +
                                std::to_string(f.filepart) + ", test " +
                                std::to_string(f.matchtype) + ")");
      continue;
    }
    // Values read from the file are kept as written.
    Filter filter{
        f.triggerIfTrue != 0, f.filepart == kPartExtension, f.matchtype == kMatchWildcard, {}};
    for (std::string value : f.values()) {
      // An extension value ".TXT" is stored as "txt".
      if (filter.extension && !value.empty() && value[0] == '.') value.erase(0, 1);
      filter.values.push_back(toLowerUnicode(value));
    }
    filters_.push_back(std::move(filter));
  }
}

void EventSelection::exclude(std::string dir, bool withSubfolders) {
  // "/a/b/" and "/a/b" then compare equal; a value that ends up empty is dropped.
  dir = withoutTrailingSeparators(dir);
  if (!dir.empty()) excluded_.push_back({dir, withSubfolders});
}

bool EventSelection::isExcluded(const std::string& path) const {
  const std::string parent = getFileDirectory(path);
  for (const auto& e : excluded_) {
    // Without withSubfolders, only the folder itself and its direct entries are excluded.
    if (path == e.dir || parent == e.dir) return true;
    if (e.withSubfolders && isBelow(path, e.dir)) return true;
  }
  return false;
}

bool EventSelection::watches(const std::string& dir) const {
  for (const auto& e : excluded_) {
    // Only subfolder exclusions stop a watch; entries deeper in the other excluded folders may
    // still be wanted.
    if (e.withSubfolders && (dir == e.dir || isBelow(dir, e.dir))) return false;
  }
  return true;
}

// Without filters every file counts. Otherwise the first filter that matches
// decides, and a file that none matches fires unless the task wants only the
// files its filters name.
bool EventSelection::passesFilters(const std::string& path) const {
  if (filters_.empty()) return true;
  const std::string name = toLowerUnicode(getFileName(path));
  const std::string extension = toLowerUnicode(getFileExtension(path));
  for (const auto& f : filters_) {
    const std::string& tested = f.extension ? extension : name;
    for (const auto& value : f.values) {
      // Filter order matters: the first value that matches in any filter returns that filter's
      // fires.
      const bool match = !f.wildcard   ? tested == value
                         : f.extension ? CWildcardPattern(value, true).Match(tested)
                                       : matchesFileMask(value, tested);
      if (match) return f.fires;
    }
  }
  return !config_.notOtherfiles;
}

// Renames are asked for apart (wantsRenames, splitsRenames), and so is QUIET.
bool EventSelection::wantsKind(EventKind kind) const {
  const CTaskConfig& c = config_;
  switch (kind) {
    case kEventFileNew:
      return c.evtFileNew;
    case kEventFileChange:
      return c.evtFileChng;
    case kEventFileDelete:
      return c.evtFileDel;
    case kEventDirNew:
      return c.evtDirNew;
    case kEventDirDelete:
      return c.evtDirDel;
    case kEventFileRename:
    case kEventDirRename:
    case kEventQuiet:
      break;
  }
  // Renames and QUIET pass this check.
  return true;
}

bool EventSelection::wants(EventKind kind, const std::string& path, const std::string& prev) const {
  if (!wantsKind(kind)) return false;
  // A rename is dropped when either its old or its new path is excluded.
  if (isExcluded(path) || (!prev.empty() && isExcluded(prev))) return false;
  // Folder and QUIET events bypass the file filters.
  return !isFileKind(kind) || passesFilters(path);
}

bool EventSelection::wantsRenames(bool isDirectory) const {
  return isDirectory ? config_.evtDirRen : config_.evtFileRen;
}

bool EventSelection::splitsRenames(bool isDirectory) const {
  return isDirectory ? config_.evtDirRenToNewDel : config_.evtFileRenToNewDel;
}

}  // namespace zt::host
