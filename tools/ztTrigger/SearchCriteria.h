#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/files/Files.h"

namespace zt::trigger {

// The search criteria of "-find": each tests one entry of a folder listing.
// They stand in the order given, the type criterion always first, and an
// entry is listed when all pass. Every criterion but the type one is turned
// round by a leading "-" in its word.

// An entry as the walk finds it: its full path, whether it is a folder, and
// what it points to, read only when a criterion asks for it (most searches
// never need more than the listing gives).
class SearchEntry {
 public:
  // Reads the attributes; false when they cannot be read.
  using Reader = std::function<bool(os::FileInfo&)>;

  // `read` outlives the entry.
  SearchEntry(const std::string& path, bool isDirectory, const Reader& read)
      : path_(path), isDirectory_(isDirectory), read_(&read) {}
  // The attributes known already.
  SearchEntry(const std::string& path, const os::FileInfo& info)
      : path_(path), isDirectory_(info.isDirectory), info_(info), tried_(true) {}

  const std::string& path() const { return path_; }
  bool isDirectory() const { return isDirectory_; }
  // Null when the entry cannot be read (gone since it was listed): it then
  // passes no criterion that needs its attributes.
  const os::FileInfo* info() const;

 private:
  const std::string& path_;
  bool isDirectory_;
  const Reader* read_ = nullptr;
  mutable std::optional<os::FileInfo> info_;
  mutable bool tried_ = false;
};

class SearchCriterion {
 public:
  virtual ~SearchCriterion() = default;
  virtual bool match(const SearchEntry& entry) const = 0;
};

// Files only, or with "-dirs" folders only.
class TypeCriterion : public SearchCriterion {
 public:
  void setFolders() { folders_ = true; }
  bool match(const SearchEntry& entry) const override { return entry.isDirectory() == folders_; }

 private:
  bool folders_ = false;
};

// The full path against a pattern list (pathMatchSpec).
class FilterCriterion : public SearchCriterion {
 public:
  FilterCriterion(std::string pattern, bool positive)
      : pattern_(std::move(pattern)), positive_(positive) {}
  bool match(const SearchEntry& entry) const override;

 private:
  std::string pattern_;
  bool positive_;
};

// One of the entry's times against a moment: older is before it, younger at
// or after it, in whole seconds. Selectors: m last write, c creation, r last
// access, s the later of last write and creation.
class TimeCriterion : public SearchCriterion {
 public:
  TimeCriterion(bool older, char selector, int64_t stamp, bool positive)
      : older_(older), selector_(selector), stamp_(stamp), positive_(positive) {}
  bool match(const SearchEntry& entry) const override;

 private:
  bool older_;
  char selector_;
  int64_t stamp_;  // seconds since 1970, UTC
  bool positive_;
};

// The size of a file against a byte count: smaller is below it, bigger at
// least it. A folder never passes.
class SizeCriterion : public SearchCriterion {
 public:
  SizeCriterion(bool smaller, int64_t count, bool positive)
      : smaller_(smaller), count_(count), positive_(positive) {}
  bool match(const SearchEntry& entry) const override;

 private:
  bool smaller_;
  int64_t count_;
  bool positive_;
};

struct SearchCriteria {
  std::vector<std::unique_ptr<SearchCriterion>> list;
  bool recurse = false;

  // All criteria in order, stopping at the first that fails.
  bool match(const SearchEntry& entry) const {
    for (const auto& c : list) {
      if (!c->match(entry)) return false;
    }
    return true;
  }
};

// Reads the criteria words (those between the folder and the list word).
// `echo` gets "Parsing search criteria" and each criterion word, a line each;
// on failure `error` gets the message line and `out` is left empty.
bool parseCriteria(const std::vector<std::string>& words, SearchCriteria& out, std::string& echo,
                   std::string& error);

// "YYYYMMDDhhmmss" in local time; a shorter stamp is filled up with zeros
// (at least the date must be there), a longer one cut; then digits only. The
// parts are not checked: a month of 13 is January of the next year.
std::optional<int64_t> parseTimeStamp(const std::string& text);

// A whole decimal number of bytes, optionally signed; nothing else.
std::optional<int64_t> parseByteCount(const std::string& text);

// Whether `path` matches one of the masks of `spec`, separated by ";" (blanks
// in front of a mask are skipped): "*" any run (across "/" too), "?" one
// character, letters compared in ASCII without case. A spec of exactly "*.*"
// matches everything, an empty one nothing.
bool pathMatchSpec(const std::string& path, const std::string& spec);

}  // namespace zt::trigger
