/*
 * Recognizes event words and list words, and appends event lines to a list file through
 * EventListWriter. The writer keeps lines in pending_ and writes them once 64 KiB have gathered.
 * open() must run first: it records whether the name existed and the file's old size. close()
 * writes the rest and, after any failed write, uses what open() recorded to restore the file.
 */
#include "tools/ztTrigger/EventList.h"

#include "platform/os/files/Files.h"
#include "ztLib/SystemError.h"

namespace zt::trigger {

namespace {

// Bigger pieces save system calls for long searches.
constexpr size_t kWriteChunk = 64 * 1024;

}  // namespace

bool isEventName(const std::string& word) {
  return word == "FILENEW" || word == "DIRNEW" || word == "FILECHNG";
}

bool hasLineBreak(const std::string& path) {
  return path.find_first_of("\r\n") != std::string::npos;
}

// Quotes are stripped only at the ends, so "\"@/x/l\"" gives /x/l. A word made only of quotes is
// refused before bare[0] is read.
bool parseListWord(const std::string& word, std::string& path) {
  const size_t first = word.find_first_not_of('"');
  if (first == std::string::npos) return false;
  const size_t last = word.find_last_not_of('"');
  const std::string bare = word.substr(first, last - first + 1);
  if (bare[0] != '@') return false;
  path = bare.substr(1);
  return true;
}

bool EventListWriter::open(const std::string& path, std::string& error) {
  bool isLink = false;
  uint64_t links = 0;
  // A name that os::statName cannot report counts as new, so restore() removes the file rather
  // than cutting it back.
  created_ = !os::statName(path, isLink, links);
  if (file_.open(path, true) && file_.size(oldSize_)) {
    path_ = path;
    return true;
  }
  error = getLastErrorText();
  file_.close();
  return false;
}

void EventListWriter::add(const std::string& event, const std::string& path) {
  // After a failed write nothing more is written; close() reports it.
  if (failed_) return;
  // The text file adds the CR of each line.
  pending_ += ';';
  pending_ += event;
  pending_ += ';';
  pending_ += path;
  pending_ += ";;\n";
  if (pending_.size() >= kWriteChunk) writePending();
}

bool EventListWriter::writePending() {
  if (pending_.empty() || failed_) return !failed_;
  if (!file_.write(pending_)) {
    failed_ = true;
    error_ = getLastErrorText();
  }
  pending_.clear();
  return !failed_;
}

void EventListWriter::restore() {
  if (created_) {
    file_.close();
    os::removeFile(path_);
  } else {
    file_.truncate(oldSize_);
  }
}

bool EventListWriter::close(std::string& error) {
  writePending();
  if (failed_) restore();
  if (file_.isOpen() && !file_.close() && !failed_) {
    failed_ = true;
    error_ = getLastErrorText();
    if (created_) os::removeFile(path_);
  }
  error = error_;
  return !failed_;
}

}  // namespace zt::trigger
