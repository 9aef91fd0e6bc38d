#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"

namespace zt {

// Pieces the plug-in dialog models share: the folder check behind their
// status lines, the OK steps that fix up an entered folder, the example line
// of a dynamic name, and the settings section they read and write. Plain C++,
// no widgets; one dialog thread.

// What a folder field names, as the status line tells it.
enum class FolderState {
  Directory,      // an existing folder
  NotADirectory,  // exists, but is no folder
  Missing,        // the folder above exists, this name does not
  MissingPath,    // the folder above is missing too, or nothing was entered
  Error,          // the attributes could not be read
};

struct FolderCheck {
  FolderState state = FolderState::MissingPath;
  // "" for a folder; else "Not a directory!", "Directory does not exist",
  // "Please enter a target directory" (localised), or the system error text
  // on one line.
  std::string text;
  bool isDirectory() const { return state == FolderState::Directory; }
};

FolderCheck checkFolder(const std::string& path);

// The system error text of the last error with its line breaks and double
// blanks turned into single blanks, for a one-line status text.
std::string oneLineSystemErrorText();

// The absolute form of `path`: relative to the working directory, with "."
// and ".." resolved and symbolic links left alone. A trailing "/" stays only
// where it was typed. "" stays "".
std::string fullPathName(const std::string& path);

// OK step: when the full path of `field` differs from it, the field becomes
// the full path, the note "Please note that the relative path you entered has
// been changed to an absolute path" is shown, and the result is true (the
// dialog stays open for a second look).
bool makeFieldAbsolute(std::string& field, DialogPort& port);

// Windows offers to replace a folder on a mapped network drive by its UNC
// form. Linux has no drive letters: shares are mounted folders reached by
// their own paths, so no path names a network drive and both answer false.
// Dialogs keep the step in its place so that their OK order stays as it is.
bool isNetworkDrivePath(const std::string& path);
bool networkDriveUncPath(const std::string& path, std::string& unc);

// OK step: when `field` is on a network drive, asks `question` (its "%s"
// replaced by the UNC form) with Yes/No under `caption`; Yes puts the UNC form
// into the field and gives true (the dialog stays open).
bool offerUncPath(std::string& field, const std::string& question, const std::string& caption,
                  DialogPort& port);

// The made-up event of the dialogs' example lines.
struct SampleEvent {
  std::string file;
  std::string monitoredDir;
  bool lowerCase = false;
};
// "/Monitor/subdir/sub/file.txt" below "/Monitor/", both localised.
SampleEvent standardSampleEvent();

// `templateText` resolved in sample mode for `sample` as event "FILENEW" of
// run 721, event 12413, with {taskname} = `taskName`, {runnumber} = "721" and
// {eventnumber} = "12413".
std::string resolveSample(const std::string& templateText, const std::string& taskName,
                          const SampleEvent& sample);

// The Browse button of a target template: the folder the browser starts at
// (the template's part before its first "{", or all of it, without trailing
// "/"), and the template after `chosen` was picked there: the folder, then
// the old template's tags from the first "{" on (after a "/" when the old
// part ended with one); an empty template becomes the folder with
// "/{filename}".
std::string templateBrowseStart(const std::string& templateText);
std::string templateAfterBrowse(const std::string& templateText, const std::string& chosen);

// The wait cursor while a dialog waits on something slow (a server): a
// process-wide count of guards; the cursor shows while it is above 0. The
// desktop port installs what shows and restores it; without one only the
// count is kept. Any thread may count; the display runs on the guard's
// thread.
class CBusyCursor {
 public:
  using Display = std::function<void(bool busy)>;

  CBusyCursor();
  ~CBusyCursor();
  CBusyCursor(const CBusyCursor&) = delete;
  CBusyCursor& operator=(const CBusyCursor&) = delete;

  static int count();
  // `show(true)` when the count leaves 0, `show(false)` when it comes back;
  // gives the display it replaces.
  static Display setDisplay(Display show);
};

// The localised `english` without trailing blanks, one blank and `result`:
// exampleLine("Copy file.txt to file ", "/T/file.txt").
std::string exampleLine(const char* english, const std::string& result);

}  // namespace zt
