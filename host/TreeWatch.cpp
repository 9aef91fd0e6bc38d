#include "host/TreeWatch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host/Terminal.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"

namespace zt::host {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

namespace {

// How far a made file's close is looked for among the notifications after it.
constexpr size_t kCloseLookAhead = 64;

// Whether the file that `events[at]` made is closed after writing later in the
// same read, before anything else happens to its name.
bool closedLater(const std::vector<os::FileWatchEvent>& events, size_t at) {
  const os::FileWatchEvent& made = events[at];
  const size_t end = std::min(events.size(), at + 1 + kCloseLookAhead);
  for (size_t i = at + 1; i < end; ++i) {
    const os::FileWatchEvent& e = events[i];
    if (e.watch != made.watch || e.name != made.name) continue;
    return e.closedAfterWrite;
  }
  return false;
}

}  // namespace

TreeWatch::TreeWatch(os::FileWatch& watch, const EventSelection& selection, std::string root,
                     bool subfolders, std::chrono::milliseconds rescanMargin)
    : watch_(watch),
      selection_(selection),
      root_(withoutTrailingSeparators(root)),
      subfolders_(subfolders),
      rescanMargin_(rescanMargin),
      lastComplete_(SystemClock::now()) {}

bool TreeWatch::start(std::string& error, std::vector<Change>* found) {
  if (!watchFolder(root_)) {
    error = "Cannot watch " + root_ + ": " + getLastErrorText();
    return false;
  }
  rootGone_ = false;
  takeIn(root_, found);
  return true;
}

bool TreeWatch::watchAgain(std::vector<Change>& found) {
  std::error_code ec;
  if (!fs::is_directory(root_, ec)) return false;
  std::string error;
  if (!start(error, &found)) return false;
  // Nothing of the folder that went is still to be told apart from the new one.
  creating_.clear();
  pendingMove_.reset();
  return true;
}

// The watched folder is taken as the task names it, links and all; a link
// below it, put in place of a folder, is not followed out of the tree.
bool TreeWatch::watchFolder(const std::string& dir) {
  const int wd = watch_.add(dir, dir == root_);
  if (wd < 0) return false;
  folders_[wd] = dir;
  return true;
}

void TreeWatch::watchTree(const std::string& dir, std::vector<Change>* found) {
  if (!selection_.watches(dir)) return;
  if (!watchFolder(dir)) {
    // Nothing that happens below it could be seen: the user must know.
    showLine("Cannot watch " + dir + ": " + getLastErrorText());
    return;
  }
  takeIn(dir, found);
}

void TreeWatch::takeIn(const std::string& dir, std::vector<Change>* found) {
  if (!found && !subfolders_) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string path = entry.path().string();
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (!selection_.watches(path)) continue;
      if (found) {
        found->push_back({kEventDirNew, path, ""});
        foundFolders_.insert(path);
      }
      if (subfolders_) watchTree(path, found);
    } else if (found) {
      arrived(path, *found, true);
    }
  }
}

// Moved in or found while another process still writes it, it is new once
// that writer closes it.
void TreeWatch::arrived(const std::string& path, std::vector<Change>& out, bool byScan) {
  if (os::isOpenForWriting(path)) {
    creating_.insert(path);
    if (byScan) foundOpen_.insert(path);
    return;
  }
  // What a writer that died left under its temporary name is part of a file.
  if (os::isWriterTemporaryName(os::fileNameOfPath(path))) return;
  out.push_back({kEventFileNew, path, ""});
  if (byScan) {
    rememberFound(path);
  } else {
    remember(path);
  }
}

// Watched before its DIRNEW is given, so that nothing made in it afterwards
// can be missed; what it already held follows its DIRNEW.
void TreeWatch::newFolder(const std::string& path, std::vector<Change>& out) {
  out.push_back({kEventDirNew, path, ""});
  if (subfolders_) watchTree(path, &out);
}

void TreeWatch::movedAway(const PendingMove& move, std::vector<Change>& out) {
  creating_.erase(move.path);
  if (move.isDirectory) forgetWatches(move.path);
  if (move.own) return;
  out.push_back({move.isDirectory ? kEventDirDelete : kEventFileDelete, move.path, ""});
}

// A folder moved out of the tree would otherwise stay watched where it went.
void TreeWatch::forgetWatches(const std::string& dir) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second == dir || it->second.rfind(dir + "/", 0) == 0) {
      watch_.remove(it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void TreeWatch::leaveOutUnwatched() {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second != root_ && !selection_.watches(it->second)) {
      watch_.remove(it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

// Watches of a renamed folder keep working; only the paths they stand for
// change, and so do those of the files below it still being written or found
// by a scan.
void TreeWatch::rewatch(const std::string& from, const std::string& to) {
  const auto below = [&from](const std::string& path) {
    return path == from || path.rfind(from + "/", 0) == 0;
  };
  const auto renamed = [&](const std::string& path) { return to + path.substr(from.size()); };
  for (auto& [wd, dir] : folders_) {
    if (below(dir)) dir = renamed(dir);
  }
  std::vector<std::string> open;
  for (auto it = creating_.begin(); it != creating_.end();) {
    if (below(*it)) {
      open.push_back(renamed(*it));
      it = creating_.erase(it);
    } else {
      ++it;
    }
  }
  creating_.insert(open.begin(), open.end());
  for (const auto& path : std::vector<std::string>(foundOpen_.begin(), foundOpen_.end())) {
    if (below(path)) stillOpen(path, renamed(path));
  }
  std::vector<std::pair<std::string, Given>> found;
  for (auto it = given_.begin(); it != given_.end();) {
    if (below(it->first)) {
      found.emplace_back(renamed(it->first), it->second);
      it = given_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, given] : found) given_[path] = given;
}

void TreeWatch::remember(const std::string& path) {
  Given given;
  given.at = SystemClock::now();
  given_[path] = given;
}

void TreeWatch::rememberFound(const std::string& path) {
  Given given;
  given.at = SystemClock::now();
  given.byScan = true;
  os::statPath(path, given.found);
  given_[path] = given;
}

bool TreeWatch::takeFoundFolder(const std::string& path) {
  return foundFolders_.erase(path) + foundBefore_.erase(path) > 0;
}

bool TreeWatch::givenByScan(const std::string& path) const {
  const auto given = given_.find(path);
  return given != given_.end() && given->second.byScan;
}

// A scan may find a file whose own notifications are still on their way; they
// only repeat it while the file is the one the scan found, as it found it: a
// copy that keeps the time, renamed over it, is another file.
bool TreeWatch::repeatsAScan(const std::string& path) const {
  if (!givenByScan(path)) return false;
  os::FileInfo now;
  return os::statPath(path, now) && os::sameFileUnchanged(given_.at(path).found, now);
}

bool TreeWatch::translate(const std::vector<os::FileWatchEvent>& events, std::vector<Change>& out,
                          const std::string& handled) {
  bool overflowed = false;
  for (size_t at = 0; at < events.size(); ++at) {
    const os::FileWatchEvent& e = events[at];
    if (e.overflow) {
      overflowed = true;
      continue;
    }
    const auto folder = folders_.find(e.watch);
    if (folder == folders_.end()) continue;
    if (e.watchGone) {
      watchGone(folder);
    } else if (e.movedSelf) {
      folderMoved(folder->second);
    } else {
      const std::string path = folder->second + "/" + e.name;
      // The system gives the two halves of a move one after the other.
      if (pendingMove_ && completesMove(e, path, out)) continue;
      entryChanged(events, at, path, handled, out);
    }
  }
  endRead(events.empty(), overflowed, out);
  return overflowed;
}

void TreeWatch::watchGone(std::map<int, std::string>::iterator folder) {
  if (folder->second == root_) rootGone_ = true;
  folders_.erase(folder);
}

// A subfolder's move is told by its folder; the watched folder moved away is
// gone from where the task names it, and what its watches would still report
// happens elsewhere.
void TreeWatch::folderMoved(const std::string& dir) {
  if (dir != root_) return;
  rootGone_ = true;
  forgetWatches(root_);
}

bool TreeWatch::completesMove(const os::FileWatchEvent& e, const std::string& path,
                              std::vector<Change>& out) {
  const PendingMove from = std::move(*pendingMove_);
  pendingMove_.reset();
  if (!e.movedTo || e.cookie != from.cookie) {
    movedAway(from, out);
    return false;
  }
  if (e.isDirectory) rewatch(from.path, path);
  // Still being written: it is new under its last name once closed. A writer
  // that renames its file before closing it may be done by the time the new
  // folder's scan looks: what the scan gave, the close only repeats.
  if (creating_.erase(from.path)) {
    if (!repeatsAScan(path)) {
      creating_.insert(path);
      stillOpen(from.path, path);
    }
  } else if (!e.isDirectory && os::isWriterTemporaryName(os::fileNameOfPath(from.path))) {
    // A writer's temporary whose making was not seen (its folder was
    // watched only once the writer was at work in it) was never given:
    // the file is new under its final name, now or once closed, and a
    // close still to be read only repeats that. The new folder's scan may
    // have found it in place already: given then, or still open and given
    // once closed; this rename is only a late notification of that.
    if (!from.own && !creating_.count(path) && !repeatsAScan(path)) arrived(path, out, true);
  } else if (!from.own && !e.isDirectory && repeatsAScan(path) && dropArrival(from.path, out)) {
    // The same for a writer of its own naming: its close under the old name
    // and the rename came late, after the scan had given the file under its
    // final name.
  } else if (!from.own) {
    out.push_back({e.isDirectory ? kEventDirRename : kEventFileRename, path, from.path});
  }
  return true;
}

bool TreeWatch::dropArrival(const std::string& path, std::vector<Change>& out) {
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if (it->path != path) continue;
    if (it->kind != kEventFileNew) return false;
    out.erase(std::next(it).base());
    return true;
  }
  return false;
}

void TreeWatch::entryChanged(const std::vector<os::FileWatchEvent>& events, size_t at,
                             const std::string& path, const std::string& handled,
                             std::vector<Change>& out) {
  const os::FileWatchEvent& e = events[at];
  // A writer's temporary file is complete only under the name it is renamed
  // to: closed or removed under its own name, its writer died or failed.
  if (!e.isDirectory && (e.closedAfterWrite || e.deleted) && os::isWriterTemporaryName(e.name)) {
    creating_.erase(path);
    return;
  }
  // A folder a scan found and that went again: a new one of its name is new.
  if (e.isDirectory && (e.movedFrom || e.deleted)) takeFoundFolder(path);
  if (e.movedFrom) {
    pendingMove_ = PendingMove{e.cookie, path, e.isDirectory, !handled.empty() && path == handled};
  } else if (e.movedTo && e.isDirectory) {
    folderAppeared(path, out);
  } else if (e.movedTo) {
    if (!repeatsAScan(path)) arrived(path, out, false);
  } else if (e.closedAfterWrite && !e.isDirectory) {
    fileClosed(path, out);
  } else if (e.created && e.isDirectory) {
    folderAppeared(path, out);
  } else if (e.created) {
    fileMade(path, closedLater(events, at), out);
  } else if (e.deleted) {
    creating_.erase(path);
    if (handled.empty() || path != handled) {
      out.push_back({e.isDirectory ? kEventDirDelete : kEventFileDelete, path, ""});
    }
  }
}

void TreeWatch::folderAppeared(const std::string& path, std::vector<Change>& out) {
  if (!takeFoundFolder(path)) newFolder(path, out);
}

// New once it was made here and closed; rewritten otherwise.
void TreeWatch::fileClosed(const std::string& path, std::vector<Change>& out) {
  if (creating_.erase(path)) {
    out.push_back({kEventFileNew, path, ""});
  } else if (!repeatsAScan(path)) {
    out.push_back({kEventFileChange, path, ""});
  } else {
    return;
  }
  remember(path);
}

void TreeWatch::fileMade(const std::string& path, bool closedInThisRead, std::vector<Change>& out) {
  // Its creation was given by the scan already.
  if (givenByScan(path)) return;
  // A link is complete when it appears; a written file once it is closed,
  // and so is one already gone again, of which nothing can be told. A file
  // whose close follows in this read was opened for writing under its name:
  // no link, whatever links it has by now.
  bool isSymlink = false;
  uint64_t links = 0;
  if (!closedInThisRead && os::statName(path, isSymlink, links) && (isSymlink || links > 1)) {
    out.push_back({kEventFileNew, path, ""});
    remember(path);
  } else {
    creating_.insert(path);
  }
}

void TreeWatch::endRead(bool nothingCame, bool overflowed, std::vector<Change>& out) {
  // A move left waiting over a whole wait went out of the tree.
  if (nothingCame && pendingMove_) {
    movedAway(*pendingMove_, out);
    pendingMove_.reset();
  }
  closedUntold(out);
  if (!overflowed) lastComplete_ = SystemClock::now();
  // Each read takes all the system had queued: what a scan before the last
  // read found cannot be notified any more.
  foundBefore_ = std::move(foundFolders_);
  foundFolders_.clear();
  pruneGiven();
}

void TreeWatch::closedUntold(std::vector<Change>& out) {
  for (auto it = foundOpen_.begin(); it != foundOpen_.end();) {
    const std::string& path = *it;
    // Closed, moved or removed as told: settled by its notification.
    if (!creating_.count(path)) {
      it = foundOpen_.erase(it);
      continue;
    }
    // Gone meanwhile: its notification is still to come.
    std::error_code ec;
    if (os::isOpenForWriting(path) || !fs::is_regular_file(fs::symlink_status(path, ec))) {
      ++it;
      continue;
    }
    creating_.erase(path);
    // A writer's temporary closed under its own name is no file.
    if (!os::isWriterTemporaryName(os::fileNameOfPath(path))) {
      out.push_back({kEventFileNew, path, ""});
      // A close still to be read only repeats this.
      rememberFound(path);
    }
    it = foundOpen_.erase(it);
  }
}

void TreeWatch::stillOpen(const std::string& path, const std::string& to) {
  if (!foundOpen_.erase(path)) return;
  foundOpen_.insert(to);
}

// Only what was given after the last complete read can matter to a scan.
void TreeWatch::pruneGiven() {
  if (given_.size() < pruneAt_) return;
  const auto before = lastComplete_ - rescanMargin_;
  std::erase_if(given_, [before](const auto& entry) { return entry.second.at < before; });
  pruneAt_ = std::max<size_t>(4096, given_.size() * 2);
}

void TreeWatch::rescan(std::vector<Change>& out) {
  if (pendingMove_) {
    movedAway(*pendingMove_, out);
    pendingMove_.reset();
  }
  // Gone, or made anew, while nothing was told: watched again as at the start
  // once it is there.
  const int wd = watch_.add(root_);
  const auto known = folders_.find(wd);
  if (wd < 0 || known == folders_.end() || known->second != root_) {
    if (wd >= 0 && known == folders_.end()) watch_.remove(wd);
    forgetWatches(root_);
    rootGone_ = true;
    return;
  }
  rescanFolder(root_, lastComplete_ - rescanMargin_, out);
  lastComplete_ = SystemClock::now();
}

void TreeWatch::changedSince(std::chrono::system_clock::time_point since,
                             std::vector<Change>& out) {
  rescanFolder(root_, since, out);
}

void TreeWatch::rescanFolder(const std::string& dir, std::chrono::system_clock::time_point since,
                             std::vector<Change>& out) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string path = entry.path().string();
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (!subfolders_ || !selection_.watches(path)) continue;
      // Adding a watch twice gives the same one back.
      const int wd = watch_.add(path, false);
      if (wd < 0) continue;
      const auto known = folders_.find(wd);
      if (known == folders_.end()) {
        // Made or moved in meanwhile: new, and so is all it holds, whatever
        // the times of its entries.
        folders_[wd] = path;
        out.push_back({kEventDirNew, path, ""});
        foundFolders_.insert(path);
        takeIn(path, &out);
        continue;
      }
      // Renamed meanwhile: the same watch, under its new name.
      if (known->second != path) rewatch(known->second, path);
      rescanFolder(path, since, out);
    } else if (entry.is_regular_file(ec)) {
      // A file moved or linked in keeps the time it was written.
      os::Timestamp changed;
      if (!os::lastWriteOrChange(path, changed)) continue;
      const SystemClock::time_point writtenAt(std::chrono::duration_cast<SystemClock::duration>(
          std::chrono::seconds(changed.seconds) + std::chrono::nanoseconds(changed.nanoseconds)));
      if (writtenAt < since) continue;
      // Given already, and not written since.
      const auto given = given_.find(path);
      if (given != given_.end() && writtenAt <= given->second.at) continue;
      // Still being written (another task's copy, say): new once it is closed,
      // under the name it has then.
      if (os::isOpenForWriting(path)) {
        creating_.insert(path);
        foundOpen_.insert(path);
        continue;
      }
      if (os::isWriterTemporaryName(entry.path().filename().string())) continue;
      creating_.erase(path);
      out.push_back({kEventFileNew, path, ""});
      rememberFound(path);
    }
  }
}

}  // namespace zt::host
