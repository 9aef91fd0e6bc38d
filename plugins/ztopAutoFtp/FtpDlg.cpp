/*
 * Models the three dialogs of the FTP plug-in's settings: the main dialog, its proxy dialog and
 * the server folder browser. CFtpDlg loads and writes its fields through SettingsModel with
 * loadFtpSettings and writeFtpSettings, and holds the proxy section so that the proxy dialog's OK
 * reaches the file only through this dialog's save(). For the browse, browseSettings merges the
 * fields shown with the held proxy section, connectForBrowse opens the connection, and
 * CFtpBrowseDlg lists folders through that connection's component. The connection is closed again
 * when the browser returns or fails.
 */
#include "plugins/ztopAutoFtp/FtpDlg.h"

#include <algorithm>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/Profile.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/ztopAutoFtp/FtpConnection.h"
#include "ztLib/PasswordScrambler.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Looks up the localised text for an English one.
const char* L(const char* english) { return LaGetStr(english); }

// The sample event that the upload and move previews resolve their name templates against.
constexpr char kSampleFile[] = "/MonitoredDir/Sub/File.txt";
constexpr char kSampleDir[] = "/MonitoredDir";
constexpr char kSampleTask[] = "AutoUpload";

// Repeats until no "//" is left, so a run such as "///" also ends as a single "/".
std::string withoutDoubleSlashes(std::string path) {
  while (path.find("//") != std::string::npos) path = replaceAll(path, "//", "/");
  return path;
}

// True when the text uses either tag that puts the local file's name into a target.
bool hasNameTag(const std::string& text) {
  return text.find("{filename}") != std::string::npos ||
         text.find("{filetitle}") != std::string::npos;
}

}  // namespace

// --- dialog 1002 ----------------------------------------------------------------

CFtpBrowseDlg::CFtpBrowseDlg(FtpConnection& connection, std::string startPath, DialogPort& port)
    : connection_(connection), startPath_(std::move(startPath)), port_(port) {}

// Example: a start path of " pub/in " becomes "/pub/in/". With an empty start path, the
// component's current directory is used, and only while a component exists.
void CFtpBrowseDlg::start() {
  std::string path = trim(startPath_);
  if (path.empty() && connection_.component()) path = connection_.component()->currentDirectory();
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  if (path.back() != '/') path += '/';
  path_ = path;
  std::string error;
  // When the start folder cannot be listed, the browser falls back to "/" without a message; a
  // failure there leaves the list empty.
  if (!list(error)) {
    path_ = "/";
    list(error);
  }
}

// Example: from "/a/b/", ".." cuts the final "/" to get "/a/b", keeps everything up to the last
// "/" and gives "/a/"; the name "c" gives "/a/b/c/".
void CFtpBrowseDlg::open(const std::string& name) {
  const std::string before = path_;
  if (name == "..") {
    if (path_ == "/") return;
    std::string up = path_.substr(0, path_.size() - 1);
    path_ = up.substr(0, up.rfind('/') + 1);
  } else {
    path_ += name + "/";
  }
  std::string error;
  if (list(error)) return;
  // A folder that cannot be listed is not entered.
  port_.showMessage(formatText(L("Exception:\n%s"), error.c_str()), "", ui::MessageIcon::Error);
  // The previous folder is listed again, so the names shown match path_ after a failed step.
  path_ = before;
  list(error);
}

// The names are cleared before anything else, so a missing component or a failed listing leaves an
// empty list and false. On failure, `error` gets the component's text for its last error.
bool CFtpBrowseDlg::list(std::string& error) {
  CBusyCursor busy;
  names_.clear();
  ftp::IFtpComponent* c = connection_.component();
  if (!c) return false;
  std::vector<ftp::ListItem> items;
  try {
    items = c->listDirectory(path_);
  } catch (const ftp::ComponentError&) {
    error = c->errorText(c->lastError());
    return false;
  }
  bool parent = false;
  for (const ftp::ListItem& item : items) {
    // Only folders are kept; "." is dropped because opening it would not change path_.
    if (!item.isDirectory || item.name == ".") continue;
    if (item.name == "..") parent = true;
    names_.push_back(item.name);
  }
  // The list sorts as a sorted list box does: without case.
  std::stable_sort(names_.begin(), names_.end(), [](const std::string& a, const std::string& b) {
    return toLowerAscii(a) < toLowerAscii(b);
  });
  // A ".." the server listed itself stays where the sort put it; otherwise one is added at the
  // top.
  if (!parent) names_.insert(names_.begin(), "..");
  return true;
}

// --- dialog 1003 ----------------------------------------------------------------

CFtpProxyDlg::CFtpProxyDlg(SettingsSection settings) : settings_(std::move(settings)) {
  using namespace ftpkeys;
  // Host, password, port and user are read only when a proxy type is stored; with type 0 they stay
  // empty.
  type = settings_.number(kProxy);
  if (type != 0) {
    host = settings_.text(kProxyHost);
    // The stored password is scrambled with the upload key; accept() scrambles it the same way on
    // the way back.
    password = unscramblePassword(settings_.text(kProxyPassword), getUploadScramblingKey());
    port = settings_.text(kProxyPort);
    user = settings_.text(kProxyUser);
  }
}

std::vector<std::string> CFtpProxyDlg::types() {
  return {"No Proxy", "Socks4",     "Socks5",     "Web Standard", "Relay",
          "Socks4a",  "FTP (site)", "FTP (open)", "FTP (user)"};
}

// With "No Proxy", the whole proxy section is removed instead of writing type 0. Otherwise the &&
// chain stops at the first write that fails and returns false.
bool CFtpProxyDlg::accept() {
  using namespace ftpkeys;
  const SettingsSection& s = settings_;
  if (type == 0) {
    return s.removeSection(kProxy.suffix);
  }
  return s.writeNumber(kProxy, type) && s.write(kProxyHost, host) &&
         s.write(kProxyPassword, scramblePassword(password, getUploadScramblingKey())) &&
         s.write(kProxyPort, port) && s.write(kProxyUser, user);
}

// --- dialog 1000 ----------------------------------------------------------------

CFtpDlg::CFtpDlg(DialogSettings section, FtpConnection& connection, DialogPort& dialogPort)
    : SettingsModel(std::move(section), dialogPort, &loadFtpSettings, &writeFtpSettings),
      connection_(connection) {
  using namespace ftpkeys;
  // The proxy dialog's OK is kept here until this dialog's OK writes it.
  section_.holdSection(kProxy.suffix);
  // The dialog shows these three as stored, where the uploads apply their
  // rules (directories with dynamic names, CCC only with FTPS); unlike the
  // uploads, it takes strict checking to follow passive mode when the key
  // is missing.
  FtpSettings& s = settings;
  // Read raw from the section here, bypassing the rules that loadFtpSettings applies for uploads.
  s.createDirs = section_.flag(kCreateDirs);
  s.enableCcc = section_.flag(kEnableCcc);
  s.strictHost = section_.flag(kStrictHost.key, s.passive);
  // A stored count the list does not have is none, written as -1.
  if (retryIndex() < 0) s.retryConnect = -1;
  // Move wins when both are set.
  if (s.moveAfterUpload) s.deleteAfterUpload = false;
  // Applies the passive rule at load, so a stored strict-host flag is cleared when passive mode is
  // off.
  passiveClicked();
}

std::vector<std::string> CFtpDlg::protocols() {
  return {"FTP (insecure)", "SFTP", "FTPS (insecure data)", "FTPS (secure data)",
          "FTPS (implicit)"};
}

std::vector<std::string> CFtpDlg::transferModes() {
  return {"Always Binary", "Always Text", "Auto"};
}

std::vector<std::string> CFtpDlg::keepAliveChoices() { return {"No", "Yes", "Automatic"}; }

std::vector<std::string> CFtpDlg::retryChoices() {
  return {"Just once", "5 login attempts", "10 login attempts", "25 login attempts",
          "Unlimited login attempts"};
}

// Paired by index with retryChoices(): "Unlimited login attempts" stores 999.
const std::vector<int>& CFtpDlg::retryValues() {
  static const std::vector<int> values = {1, 5, 10, 25, 999};
  return values;
}

// Example: a stored retryConnect of 10 gives row 2; a value of 3 is not in the list and gives -1.
int CFtpDlg::retryIndex() const {
  const std::vector<int>& values = retryValues();
  const auto at = std::find(values.begin(), values.end(), settings.retryConnect);
  return at == values.end() ? -1 : static_cast<int>(at - values.begin());
}

std::string CFtpDlg::baseDirLabel() const {
  return L(settings.dynaName ? "Remote File" : "Base directory");
}

// Empty unless dynamic naming is on, because only then is the base directory a name template. As
// in the uploads, "\" turns into "/" before double slashes are collapsed.
std::string CFtpDlg::uploadPreview() const {
  if (!settings.dynaName) return "";
  SampleEvent sample;
  sample.file = kSampleFile;
  sample.monitoredDir = kSampleDir;
  sample.lowerCase = settings.makeLower;
  // As the uploads send it: "\" is a separator on the server.
  const std::string result = withoutDoubleSlashes(
      replaceAll(resolveSample(settings.baseDir, kSampleTask, sample), "\\", "/"));
  return formatText(L("Upload /MonitoredDir/Sub/File.txt to %s"), result.c_str());
}

// Empty unless moving after upload is on. Unlike the upload preview, "\" is not turned into "/"
// here.
std::string CFtpDlg::movePreview() const {
  if (!settings.moveAfterUpload) return "";
  SampleEvent sample;
  sample.file = L(kSampleFile);
  sample.monitoredDir = L(kSampleDir);
  sample.lowerCase = settings.makeLower;
  const std::string result =
      withoutDoubleSlashes(resolveSample(settings.moveTo, kSampleTask, sample));
  return formatText(L("Move /MonitoredDir/Sub/File.txt to %s"), result.c_str());
}

void CFtpDlg::dynaNameClicked() {
  if (!settings.dynaName) return;
  port_.showMessage(std::string(L("If you use dynamic naming you must enter the FILE name on the "
                                  "server, not the DIRECTORY name.")) +
                        "\n" +
                        L("To use the name of the local file, make sure the Remote File field "
                          "ends with {filename}."),
                    "", ui::MessageIcon::Information);
}

// Delete and move after upload exclude each other; the box just ticked clears the other.
void CFtpDlg::deleteClicked() {
  if (settings.deleteAfterUpload) settings.moveAfterUpload = false;
}

void CFtpDlg::moveClicked() {
  if (settings.moveAfterUpload) settings.deleteAfterUpload = false;
}

void CFtpDlg::passiveClicked() {
  if (!settings.passive) settings.strictHost = false;
}

// Index 0 (FTP) sets port 21, 1 (SFTP) sets 22, and the three FTPS entries set 990. Any other
// index leaves the port as typed.
void CFtpDlg::protocolChanged() {
  if (settings.protocol == 0) {
    settings.port = "21";
  } else if (settings.protocol == 1) {
    settings.port = "22";
  } else if (settings.protocol >= 2 && settings.protocol <= 4) {
    settings.port = "990";
  }
}

// Example: moveTo "/done/{filename}" browses from "/done/" and keeps "{filename}", so choosing
// "/archive" gives "/archive/{filename}". A tail that does not end in "}", such as
// "{filetitle}.bak", or no tail at all, gets "{filename}" appended.
bool CFtpDlg::browseMoveTarget() {
  const size_t brace = settings.moveTo.find('{');
  const std::string start = settings.moveTo.substr(0, brace);
  const std::string tags = brace == std::string::npos ? "" : settings.moveTo.substr(brace);
  std::string chosen;
  if (!port_.browseForFolder(L("Select a directory to move files to"), start, chosen)) {
    return false;
  }
  if (chosen.empty() || chosen.back() != '/') chosen += '/';
  chosen += tags;
  if (chosen.back() != '}') chosen += "{filename}";
  settings.moveTo = chosen;
  return true;
}

FtpSettings CFtpDlg::browseSettings() const {
  // The proxy as dialog 1003 left it, not yet written.
  FtpSettings s = loadFtpSettings(section_.runTimeView());
  const FtpSettings& shown = settings;
  s.server = shown.server;
  s.port = shown.port;
  s.user = shown.user;
  s.password = shown.password;
  s.protocol = shown.protocol;
  s.passive = shown.passive;
  s.strictHost = shown.strictHost;
  s.forceTls = shown.forceTls;
  // CCC is passed on only for the FTPS entries (protocol index 2 and above), whatever the box
  // shows.
  s.enableCcc = shown.protocol >= 2 && shown.enableCcc;
  s.baseDir = shown.baseDir;
  s.dynaName = shown.dynaName;
  return s;
}

bool CFtpDlg::browseServer(const std::function<bool(CFtpBrowseDlg&)>& runBrowser) {
  std::string error;
  bool connected;
  {
    CBusyCursor busy;
    // The busy cursor lasts only for the connect; any message box after it shows the normal
    // cursor.
    connected = connection_.connectForBrowse(browseSettings(), error);
  }
  if (!connected) {
    port_.showMessage(
        formatText(L("Could not connect to your FTP server, error message returned is:\n%s"),
                   error.c_str()),
        "", ui::MessageIcon::Error);
    // After a failed connect the component is torn down rather than just disconnected.
    connection_.teardown();
    return false;
  }
  std::string& baseDir = settings.baseDir;
  std::string start = baseDir;
  std::string tail;
  // Example: with dynamic naming, "/up/{filename}" starts the browser at "/up/" and keeps
  // "{filename}". Choosing "/in/" then gives "/in/{filename}".
  if (settings.dynaName && baseDir.find('{') != std::string::npos) {
    start = baseDir.substr(0, baseDir.find('{'));
    tail = baseDir.substr(baseDir.find('{'));
  }
  bool changed = false;
  try {
    CFtpBrowseDlg browser(connection_, start, port_);
    if (runBrowser(browser)) {
      baseDir = browser.path() + tail;
      changed = true;
    }
  } catch (const std::exception&) {
    // An exception from the browser is shown with the component's last error text; the base
    // directory stays unchanged.
    ftp::IFtpComponent* c = connection_.component();
    port_.showMessage(
        formatText(L("Exception:\n%s"), c ? c->errorText(c->lastError()).c_str() : "not connected"),
        "", ui::MessageIcon::Error);
  }
  // Reached on success and after an exception alike, so the dialog never keeps the browse
  // connection open.
  connection_.disconnect();
  return changed;
}

void CFtpDlg::help() { port_.openHelp("ztopAutoFtp.html", HelpFailure::PathAsCaption); }

// An empty server only beeps. The two confirmations let the user keep a template that has no name
// tag. save() writes the section, including the held proxy section.
bool CFtpDlg::accept() {
  const FtpSettings& s = settings;
  if (s.server.empty()) {
    port_.beep();
    return false;
  }
  if (s.baseDir.empty()) {
    port_.showMessage(L("Please select a Base directory for your uploads."), "",
                      ui::MessageIcon::Warning);
    return false;
  }
  if (s.dynaName && !hasNameTag(s.baseDir)) {
    const std::string question = formatText(
        L("You have selected Dynamic Naming but did not use the tags {filename} or "
          "{filetitle}.\nPlease note that you should enter the name of the FILE on the "
          "server,\nnot the name of a directory!\n\nDo you want to continue and use\n%s\n as the "
          "dynamic file name on the server?"),
        s.baseDir.c_str());
    if (!port_.askYesNo(question, "", ui::MessageIcon::Question)) return false;
  }
  if (s.moveAfterUpload && !hasNameTag(s.moveTo)) {
    const std::string question = formatText(
        L("The target where you want to move files to does not have the tags {filename} or "
          "{filetitle}.\nPlease note that you should enter the name of the new FILE in the "
          "target directory,\nfor example /Uploads/{filename}\n\nDo you want to continue and "
          "use\n%s\n as the target filename?"),
        s.moveTo.c_str());
    if (!port_.askYesNo(question, "", ui::MessageIcon::Question)) return false;
  }
  return save();
}

}  // namespace zt
