#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/EventSelection.h"
#include "platform/os/files/FileWatch.h"
#include "platform/os/files/Files.h"

namespace zt::host {

// One change in the watched tree in the task's terms: the event's kind, its
// path and, for a rename, the old path.
struct Change {
  EventKind kind;
  std::string path;
  std::string prev;
  // Once queued: no later than the file's time then. While it is not handled,
  // a start after a crash must give again what changed since.
  std::chrono::system_clock::time_point since = std::chrono::system_clock::time_point::max();
};

// Watches the task's folder (with its subfolders when asked, leaving out the
// folders the selection does not want) and turns the system's notifications
// into changes: a new file once it is closed after writing or moved in (once
// closed when it was moved in still open), a move inside the tree as a rename,
// a move out as a deletion. Main thread only.
class TreeWatch {
 public:
  // `rescanMargin`: how long before the last complete read a scan after lost
  // notifications looks, as file times lag the clock by a tick and a read may
  // end just before a write it missed.
  TreeWatch(os::FileWatch& watch, const EventSelection& selection, std::string root,
            bool subfolders, std::chrono::milliseconds rescanMargin = std::chrono::seconds(2));

  // Watches the tree as it is now; false with the reason in `error`. With
  // `found`, what the tree holds is appended to it as new, folders before
  // their entries.
  bool start(std::string& error, std::vector<Change>* found = nullptr);

  // The changes `events` stand for, in order, appended to `out`. Call it after
  // every wait, also when nothing came: a move whose other half did not follow
  // is taken for a move out of the tree then. True when notifications were lost.
  // `handled` is the path the plug-in was handling while the events came: its
  // deletion or move is the plug-in's own doing and no change of the tree.
  bool translate(const std::vector<os::FileWatchEvent>& events, std::vector<Change>& out,
                 const std::string& handled = std::string());

  // After lost notifications: every file written, moved in or linked since the
  // last complete read and not given since is given as new, and a folder made
  // or moved in meanwhile is given as new with all it holds, and watched. A
  // watched folder gone meanwhile is taken for gone (rootGone).
  void rescan(std::vector<Change>& out);

  // At a start after a run that did not end: every file of the watched tree
  // written, moved in or linked since `since` is given as new, once: its late
  // notifications do not give it again.
  void changedSince(std::chrono::system_clock::time_point since, std::vector<Change>& out);

  // Stops watching the folders the selection no longer watches (it left more
  // out since the start).
  void leaveOutUnwatched();

  const std::string& root() const { return root_; }
  // Whether the watched folder itself went away; then nothing is watched.
  bool rootGone() const { return rootGone_; }
  // Once the watched folder exists again: watches it as at the start, with what
  // it holds appended to `found` as new; false while it is still missing.
  bool watchAgain(std::vector<Change>& found);

 private:
  struct PendingMove {
    uint32_t cookie;
    std::string path;
    bool isDirectory;
    bool own;  // the plug-in moved its event's file
  };

  // The stages of translate: a folder's own notifications, the second half
  // of a pending move, one entry's notification, and the end of the read.
  void watchGone(std::map<int, std::string>::iterator folder);
  void folderMoved(const std::string& dir);
  // Whether `e` is the other half of the pending move; if not, the move went
  // out of the tree. The move is no longer pending either way.
  bool completesMove(const os::FileWatchEvent& e, const std::string& path,
                     std::vector<Change>& out);
  // Takes back the new file `path` that `out` gives last of that name, when
  // its last change there is that; false when there is none.
  bool dropArrival(const std::string& path, std::vector<Change>& out);
  // `events[at]`, about the entry `path`.
  void entryChanged(const std::vector<os::FileWatchEvent>& events, size_t at,
                    const std::string& path, const std::string& handled, std::vector<Change>& out);
  // The handlers of an entry's notifications. `closedInThisRead`: the made
  // file's close follows in the same read.
  void folderAppeared(const std::string& path, std::vector<Change>& out);
  void fileClosed(const std::string& path, std::vector<Change>& out);
  void fileMade(const std::string& path, bool closedInThisRead, std::vector<Change>& out);
  // `nothingCame`: the read was empty.
  void endRead(bool nothingCame, bool overflowed, std::vector<Change>& out);
  // A file a scan found open is new once no writer holds it any more.
  void closedUntold(std::vector<Change>& out);
  // `path`, found open by a scan, is awaited under the name `to` now.
  void stillOpen(const std::string& path, const std::string& to);
  void pruneGiven();

  bool watchFolder(const std::string& dir);
  // Watches `dir` and its subfolders and appends what they already hold to
  // `found` (null: nothing is collected), folders before their entries.
  void watchTree(const std::string& dir, std::vector<Change>* found);
  // The same for the entries of the watched folder `dir`.
  void takeIn(const std::string& dir, std::vector<Change>* found);
  // A file that appeared complete, unless it is still being written. `byScan`:
  // found in place rather than notified.
  void arrived(const std::string& path, std::vector<Change>& out, bool byScan);
  void newFolder(const std::string& path, std::vector<Change>& out);
  void movedAway(const PendingMove& move, std::vector<Change>& out);
  void forgetWatches(const std::string& dir);
  void rewatch(const std::string& from, const std::string& to);
  void rescanFolder(const std::string& dir, std::chrono::system_clock::time_point since,
                    std::vector<Change>& out);
  // Notes that `path` was given as new or changed just now.
  void remember(const std::string& path);
  // The same for a file a scan found, with the state it was found in.
  void rememberFound(const std::string& path);
  bool givenByScan(const std::string& path) const;
  // Whether `path` is a folder a scan gave as new whose own creation (or move
  // in) is still to be read; the mark goes with this look.
  bool takeFoundFolder(const std::string& path);
  bool repeatsAScan(const std::string& path) const;

  os::FileWatch& watch_;
  const EventSelection& selection_;
  std::string root_;
  bool subfolders_;
  std::chrono::milliseconds rescanMargin_;
  bool rootGone_ = false;
  std::map<int, std::string> folders_;  // watch -> folder
  std::set<std::string> creating_;      // files made here and not yet closed
  // Of those, the ones a scan found open. The system tells of a close before
  // the writer's hold on the file ends, so a scan just after the close finds
  // the file still open while the close was told before the folder was
  // watched: once no writer holds it, it is closed, told or not.
  std::set<std::string> foundOpen_;
  // Folders scans gave as new, in this read and the one before: the system
  // may still have their creation queued, which must not give them again.
  std::set<std::string> foundFolders_;
  std::set<std::string> foundBefore_;
  // The first half of a move, until the next notification tells where it went.
  std::optional<PendingMove> pendingMove_;
  // When the last read without lost notifications ended, and when each file
  // was last given as new or changed since about then: a scan after a loss
  // gives again only what was written after that.
  std::chrono::system_clock::time_point lastComplete_;
  struct Given {
    std::chrono::system_clock::time_point at;
    bool byScan = false;  // found by a scan rather than notified
    // What the scan saw, so that a later write, or another file put in its
    // place, is told from a late notification.
    os::FileInfo found;
  };
  std::unordered_map<std::string, Given> given_;
  size_t pruneAt_ = 4096;
};

}  // namespace zt::host
