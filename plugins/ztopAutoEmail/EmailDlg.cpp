/*
 * Models the e-mail plug-in's dialogs: the combine dialog's units and help, a check that the mail
 * service runs with an offer to start it, and the main dialog's lists, variable menu, help targets
 * and Next validation. CPostManServiceCheck takes its launch and sleep steps through the
 * constructor, defaulting to spawning the installed program and a real sleep, so run can be driven
 * without spawning or waiting. CEmailDlg reads and writes its fields through SettingsModel with
 * the e-mail stored-settings functions, and accept ends in save.
 */
#include "plugins/ztopAutoEmail/EmailDlg.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/processes/Spawn.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/ztopAutoEmail/EmailRecipients.h"
#include "plugins/ztopAutoEmail/EmailSettings.h"
#include "ztLib/Directories.h"
#include "ztLib/EmailAddress.h"
#include "ztLib/FileState.h"
#include "ztLib/LocalizedFile.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Returns the localised text for an English key.
const char* L(const char* english) { return LaGetStr(english); }

constexpr char kHelpPage[] = "ztopAutoEmail.html";
constexpr char kStopEventName[] = "ztPostManStopService";
constexpr char kServiceProgram[] = "ztPostMan";

}  // namespace

// --- dialog 8003 ----------------------------------------------------------------

std::vector<std::string> CCombineDlg::units() { return {"Seconds", "Minutes", "Hours"}; }

void CCombineDlg::help() { port_.openHelp(kHelpPage, HelpFailure::PathAsCaption); }

// --- the service check ----------------------------------------------------------

CPostManServiceCheck::CPostManServiceCheck(DialogPort& port, Launch launch, Sleep sleep)
    : port_(port),
      launch_(launch ? std::move(launch) : &CPostManServiceCheck::launchInstalled),
      sleep_(sleep ? std::move(sleep)
                   : [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

bool CPostManServiceCheck::serviceRunning() {
  // The event lives as long as the service holds it: one left behind by a
  // killed service does not count.
  return namedEventExists(kStopEventName);
}

// Starts the service program from the install directory, detached, with a single argument; true
// when the spawn succeeds.
bool CPostManServiceCheck::launchInstalled(const std::string& argument) {
  return os::spawnDetached({getInstallDirectory() + kServiceProgram, argument});
}

void CPostManServiceCheck::run() {
  // Without an emailsettings.ini in the config directory, nothing is started: mail options must be
  // set up first.
  if (!fileExists(getConfigDirectory() + "emailsettings.ini")) {
    port_.showMessage(L("Please configure your Email Options first\n(View -> Email Settings menu)"),
                      "", ui::MessageIcon::Information);
    return;
  }
  // Already running: no question is asked.
  if (serviceRunning()) return;
  if (!port_.askYesNo(L("The Postman Service is not running\nDo you want to start it now?"),
                      "ZTPostMan", ui::MessageIcon::Question)) {
    return;
  }
  // Installing the service also starts it; the start after it changes
  // nothing then. Without root both fail, and only the message below says
  // so.
  launch_("-install");
  // Each launch is followed by one second's pause, then up to ten 200 ms polls, so the service has
  // 1000 + 1000 + 10 × 200 = 4000 ms in all before the error.
  sleep_(1000);
  launch_("-start");
  sleep_(1000);
  for (int i = 0; i < 10; ++i) {
    sleep_(200);
    if (serviceRunning()) return;
  }
  // Reached only when all ten polls found no service.
  port_.showMessage(std::string(L("Could not start the ZeveRev service")) + "\n" +
                        L("Ask your system administrator to run \"ztPostMan -install\" as root."),
                    "", ui::MessageIcon::Error);
}

// --- dialog 8002 ----------------------------------------------------------------

CEmailDlg::CEmailDlg(DialogSettings section, DialogPort& port)
    : SettingsModel(std::move(section), port, &readEmailStoredSettings, &writeEmailStoredSettings) {
}

std::vector<std::string> CEmailDlg::encodings() {
  return {"QUOTED/PLAIN", "QUOTED/8859", "QUOTED/Win1252", "QUOTED/Win1255", "QUOTED/OFF", "UTF-8"};
}

std::vector<ui::MenuItem> CEmailDlg::variableMenu() {
  // Each row has eight slots, so shorter rows end in null pointers, which the loop skips; each
  // entry is a variable name, a tab and an example value.
  static const char* const kGroups[][8] = {
      {"$RS$\tFILENEW", "$FP$\t/srv/watched/sub", "$FN$\treport.pdf", "$COMP$\tfileserver",
       "$DT$\t2026-12-17", "$TM$\t14:05:00"},
      {"%ZT_FILE%\t/srv/watched/sub/report.pdf", "%ZT_FILE_D%\t/srv/watched/sub/",
       "%ZT_FILE_N%\treport.pdf", "%ZT_FILE_B%\treport", "%ZT_FILE_E%\tPDF", "%ZT_RELDIR%\tsub",
       "%ZT_FILE_SIZE%\t48213", "%ZT_FILE_SIZE_KB%\t47"},
      {"%ZT_CONFIG%\tIncoming", "%ZT_CURRUN%\t721", "%ZT_CUREVT%\t12413", "%ZT_REASON%\tFILENEW",
       "%ZT_DIR%\t/srv/watched", "%ZT_FIRSTDIR%\tsub", "%ZT_PARENTDIR%\tsub"},
      {"%ZT_OFILE%\t/srv/watched/sub/old.pdf", "%ZT_OFILE_D%\t/srv/watched/sub/",
       "%ZT_OFILE_N%\told.pdf", "%ZT_OFILE_B%\told", "%ZT_OFILE_E%\tPDF", "%ZT_ORELDIR%\tsub"},
  };
  std::vector<ui::MenuItem> items;
  int id = 1;
  for (const auto& group : kGroups) {
    // A separator goes between groups, never before the first, and gets id 0.
    if (!items.empty()) items.push_back({"", 0, {}, true});
    for (const char* text : group) {
      // Ids count on from 1 across all groups: the first group takes 1 to 6, the second 7 to 14.
      if (text) items.push_back({text, id++, {}, false});
    }
  }
  return items;
}

std::string CEmailDlg::insertedText(const std::string& itemText) {
  // Keeps the name before the tab: "$FN$\treport.pdf" gives "$FN$"; text with no tab is kept
  // whole, as find returns npos.
  return itemText.substr(0, itemText.find('\t'));
}

std::string CEmailDlg::htmlHelpTarget() {
  return getLocalizedFileName(getPluginsDirectory() + "html_email.html");
}

void CEmailDlg::additionalVariables() {
  ui::openWithShell(getInstallDirectory() + "emailvariables.txt");
}

void CEmailDlg::help() { port_.openHelp(kHelpPage, HelpFailure::PathAsCaption); }

bool CEmailDlg::accept() {
  EmailStoredSettings& e = settings;
  // Subject, body and recipients are all required; a missing one only beeps.
  if (e.subject.empty() || e.body.empty() || e.email.empty()) {
    port_.beep();
    return false;
  }
  std::string from = e.emailFrom;
  if (!from.empty()) {
    if (from.find('<') == std::string::npos) from = "<" + from + ">";
    if (!isValidEmailAddress(from)) {
      port_.beep();
      port_.showMessage(L("The FROM email address is not valid."), "", ui::MessageIcon::Warning);
      return false;
    }
  }
  // The limit matters only when attachments and the limit are both on; zero or less is rejected.
  if (e.attach && e.sizeLimitEnabled && e.sizeLimit < 1) {
    port_.showMessage(L("Please enter the maximum number of kilobytes for attached files"), "",
                      ui::MessageIcon::Warning);
    return false;
  }
  std::string error;
  std::vector<std::string> lines;
  // On failure checkRecipients' own error text is shown.
  if (!checkRecipients(e.email, error, lines)) {
    port_.showMessage(error, "", ui::MessageIcon::Warning);
    return false;
  }
  // The wrapped address is stored only once every check passed, so a rejected Next leaves
  // emailFrom as typed.
  e.emailFrom = from;
  // The result of save decides whether the dialog closes.
  return save();
}

}  // namespace zt
