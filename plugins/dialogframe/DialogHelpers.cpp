/*
 * Helpers behind the plug-in dialog models. checkFolder stats a path and maps the outcome, or the
 * last OS error, to a FolderState with a localised status text. fullPathName, makeFieldAbsolute
 * and offerUncPath are OK-button steps: each may rewrite a field and return true to keep the
 * dialog open. resolveSample and the template functions build example lines and Browse results.
 * CBusyCursor keeps a process-wide count under busyMutex and switches an installed display on the
 * first and last guard.
 */
#include "plugins/dialogframe/DialogHelpers.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Fixed run and event numbers keep the example lines the same every time they are shown.
constexpr int64_t kSampleRun = 721;
constexpr int64_t kSampleEvent = 12413;

std::mutex busyMutex;
// Guarded by busyMutex.
int busyCount = 0;
CBusyCursor::Display busyDisplay;

}  // namespace

FolderCheck checkFolder(const std::string& path) {
  FolderCheck check;
  // Nothing entered reads as a missing path, as Windows answers for "".
  if (path.empty()) {
    check.state = FolderState::MissingPath;
    check.text = LaGetStr("Please enter a target directory");
    return check;
  }
  os::FileInfo info;
  if (os::statPath(path, info)) {
    if (info.isDirectory) {
      check.state = FolderState::Directory;
    } else {
      check.state = FolderState::NotADirectory;
      check.text = LaGetStr("Not a directory!");
    }
    return check;
  }
  // The error of the failed statPath picks the state; any error other than the two not-found codes
  // keeps the system's own text.
  switch (os::lastError()) {
    case os::kErrorFileNotFound:
      check.state = FolderState::Missing;
      check.text = LaGetStr("Directory does not exist");
      break;
    case os::kErrorPathNotFound:
      check.state = FolderState::MissingPath;
      check.text = LaGetStr("Please enter a target directory");
      break;
    default:
      check.state = FolderState::Error;
      check.text = oneLineSystemErrorText();
      break;
  }
  return check;
}

std::string oneLineSystemErrorText() {
  std::string text = getLastErrorText();
  // "\r\n" is replaced first, so one line break becomes one blank rather than two.
  text = replaceAll(std::move(text), "\r\n", " ");
  text = replaceAll(std::move(text), "\n", " ");
  text = replaceAll(std::move(text), "\r", " ");
  while (text.find("  ") != std::string::npos) text = replaceAll(std::move(text), "  ", " ");
  return text;
}

std::string fullPathName(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // When the working directory cannot be read, the field stays as typed.
  if (ec) return path;
  std::string full = absolute.lexically_normal().string();
  // "a/." and "a/.." name folders without a trailing "/", as Windows gives them.
  if (full.size() > 1 && full.back() == '/' && path.back() != '/') full.pop_back();
  return full;
}

bool makeFieldAbsolute(std::string& field, DialogPort& port) {
  const std::string full = fullPathName(field);
  // File names are case-sensitive here: only an exact match is the same path.
  if (full == field) return false;
  field = full;
  port.showMessage(
      LaGetStr("Please note that the relative path you entered has been changed to an absolute "
               "path"),
      "", ui::MessageIcon::Warning);
  return true;
}

bool isNetworkDrivePath(const std::string&) { return false; }

bool networkDriveUncPath(const std::string&, std::string& unc) {
  unc.clear();
  return false;
}

bool offerUncPath(std::string& field, const std::string& question, const std::string& caption,
                  DialogPort& port) {
  std::string unc;
  // networkDriveUncPath always answers false, so the user is never asked and the field never
  // changes.
  if (!networkDriveUncPath(field, unc)) return false;
  // The UNC form goes in as text: a "%" in it is no format.
  if (!port.askYesNo(replaceAll(question, "%s", unc), caption, ui::MessageIcon::Question)) {
    return false;
  }
  field = unc;
  return true;
}

SampleEvent standardSampleEvent() {
  SampleEvent sample;
  sample.file = LaGetStr("/Monitor/subdir/sub/file.txt");
  sample.monitoredDir = LaGetStr("/Monitor/");
  return sample;
}

std::string resolveSample(const std::string& templateText, const std::string& taskName,
                          const SampleEvent& sample) {
  // The three tag names and values pair by position: {runnumber} gets "721".
  CDynamicNameResolver resolver(
      true, templateText, {"{taskname}", "{runnumber}", "{eventnumber}"},
      {taskName, std::to_string(kSampleRun), std::to_string(kSampleEvent)}, taskName, kSampleRun,
      kSampleEvent, sample.file, "", "FILENEW", sample.lowerCase);
  return resolver.Resolve(sample.file, sample.monitoredDir);
}

std::string templateBrowseStart(const std::string& templateText) {
  // Example: "/T/{taskname}/{filename}" starts the browser at "/T". A template without "{" is used
  // whole, without its trailing separators.
  return withoutTrailingSeparators(templateText.substr(0, templateText.find('{')));
}

std::string templateAfterBrowse(const std::string& templateText, const std::string& chosen) {
  if (templateText.empty()) {
    // Both "/T" and "/T/" become "/T/{filename}".
    return chosen + (!chosen.empty() && chosen.back() == '/' ? "{filename}" : "/{filename}");
  }
  const size_t brace = templateText.find('{');
  if (brace == std::string::npos) return chosen;
  // Example: template "/old/{taskname}" with chosen "/new" gives "/new/{taskname}". Template
  // "/old{x}" has no "/" before the brace, so it gives "/new{x}".
  const bool separator = brace > 0 && templateText[brace - 1] == '/';
  std::string result = chosen;
  if (separator && (result.empty() || result.back() != '/')) result += '/';
  return result + templateText.substr(brace);
}

CBusyCursor::CBusyCursor() {
  std::lock_guard<std::mutex> lock(busyMutex);
  // The display runs while busyMutex is held, so it must not create or destroy a CBusyCursor
  // itself.
  if (busyCount++ == 0 && busyDisplay) busyDisplay(true);
}

CBusyCursor::~CBusyCursor() {
  std::lock_guard<std::mutex> lock(busyMutex);
  if (--busyCount == 0 && busyDisplay) busyDisplay(false);
}

int CBusyCursor::count() {
  std::lock_guard<std::mutex> lock(busyMutex);
  return busyCount;
}

CBusyCursor::Display CBusyCursor::setDisplay(Display show) {
  std::lock_guard<std::mutex> lock(busyMutex);
  // Returns the display it replaces so the caller can put it back later.
  return std::exchange(busyDisplay, std::move(show));
}

std::string exampleLine(const char* english, const std::string& result) {
  // Trailing blanks of the translation are trimmed so exactly one blank separates it from the
  // result.
  return trimRight(LaGetStr(english)) + " " + result;
}

}  // namespace zt
