#include "plugins/ztopAutoEmail/EmailDlg.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/Profile.h"
#include "platform/os/Spawn.h"
#include "platform/ui/Ui.h"
#include "plugins/DialogHelpers.h"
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

const char* L(const char* english) { return LaGetStr(english); }

constexpr char kHelpPage[] = "ztopAutoEmail.html";
constexpr char kStopEventName[] = "ztPostManStopService";
constexpr char kServiceProgram[] = "ztPostMan";
// Unlike the events' default, the dialog's has no empty first line.
constexpr char kDialogBody[] =
    "Hello~On computer $COMP$ the following happened:~$RS$: $FP$/$FN$~$DT$ $TM$~";
constexpr char kDialogRecipients[] = "TO:someone@example.com~CC:someone.else@example.com";
constexpr size_t kLongText = 1 << 20;

std::string withLineBreaks(const std::string& stored) { return replaceAll(stored, "~", "\r\n"); }

std::string withTildes(const std::string& text) {
  return replaceAll(replaceAll(replaceAll(text, "\r\n", "~"), "\r", "~"), "\n", "~");
}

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

bool CPostManServiceCheck::launchInstalled(const std::string& argument) {
  return os::spawnDetached({getInstallDirectory() + kServiceProgram, argument});
}

void CPostManServiceCheck::run() {
  if (!fileExists(getConfigDirectory() + "emailsettings.ini")) {
    port_.showMessage(L("Please configure your Email Options first\n(View -> Email Settings menu)"),
                      "", ui::MessageIcon::Information);
    return;
  }
  if (serviceRunning()) return;
  if (!port_.askYesNo(L("The Postman Service is not running\nDo you want to start it now?"),
                      "ZTPostMan", ui::MessageIcon::Question)) {
    return;
  }
  // Installing the service also starts it; the start after it changes
  // nothing then. Without root both fail, and only the message below says
  // so.
  launch_("-install");
  sleep_(1000);
  launch_("-start");
  sleep_(1000);
  for (int i = 0; i < 10; ++i) {
    sleep_(200);
    if (serviceRunning()) return;
  }
  port_.showMessage(std::string(L("Could not start the ZeveRev service")) + "\n" +
                        L("Ask your system administrator to run \"ztPostMan -install\" as root."),
                    "", ui::MessageIcon::Error);
}

// --- dialog 8002 ----------------------------------------------------------------

CEmailDlg::CEmailDlg(DialogSettings settings, DialogPort& port)
    : settings_(std::move(settings)), port_(port) {
  using namespace emailkeys;
  const SettingsSection& s = settings_;
  attach = s.flag(kAttach);
  remove = s.flag(kRemove);
  const int32_t method = s.number(kCombineMethod);
  combine.unit = s.number(kCombineDurationHMS);
  combine.period = s.number(kCombineDuration);
  if (method != 0) {
    // The older key: its periods in the units of the newer ones; a value
    // beyond the list keeps the newer keys' period.
    static const struct {
      int32_t period;
      int32_t unit;
    } kMethods[] = {{10, 0}, {30, 0}, {1, 1}, {10, 1}, {30, 1}, {1, 2}, {3, 2}};
    combine.enabled = true;
    if (method >= 1 && method <= 7) {
      combine.period = kMethods[method - 1].period;
      combine.unit = kMethods[method - 1].unit;
    }
  } else {
    combine.enabled = s.flag(kCombineEnabled);
  }
  combine.maximum = s.number(kCombineMax);
  encodingMethod = s.number(kEncodingMethod);
  body = withLineBreaks(s.text(kBody.key, L(kDialogBody), kLongText));
  combine.preMsg = withLineBreaks(s.text(kPreMsg, kLongText));
  combine.postMsg = withLineBreaks(s.text(kPostMsg, kLongText));
  combine.midMsg = s.text(kMidMsg.key, std::string(22, '-'), kLongText);
  sizeLimitEnabled = s.flag(kSizeLimitEnabled);
  if (sizeLimitEnabled) sizeLimit = std::atoi(s.text(kSizeLimit).c_str());
  readReceipt = s.flag(kReadReceipt);
  combine.variablePeriod = s.number(kVariableCombinePeriod) != 0;
  combine.perDirectory = s.flag(kCombinePerDirectory);
  email = withLineBreaks(s.text(kEmail.key, L(kDialogRecipients), kLongText));
  emailFrom = s.text(kEmailFrom, kLongText);
  subject = s.text(kSubject, kLongText);
}

std::vector<std::string> CEmailDlg::encodings() {
  return {"QUOTED/PLAIN", "QUOTED/8859", "QUOTED/Win1252", "QUOTED/Win1255", "QUOTED/OFF", "UTF-8"};
}

std::vector<ui::MenuItem> CEmailDlg::variableMenu() {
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
    if (!items.empty()) items.push_back({"", 0, {}, true});
    for (const char* text : group) {
      if (text) items.push_back({text, id++, {}, false});
    }
  }
  return items;
}

std::string CEmailDlg::insertedText(const std::string& itemText) {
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
  if (subject.empty() || body.empty() || email.empty()) {
    port_.beep();
    return false;
  }
  std::string from = emailFrom;
  if (!from.empty()) {
    if (from.find('<') == std::string::npos) from = "<" + from + ">";
    if (!isValidEmailAddress(from)) {
      port_.beep();
      port_.showMessage(L("The FROM email address is not valid."), "", ui::MessageIcon::Warning);
      return false;
    }
  }
  if (attach && sizeLimitEnabled && sizeLimit < 1) {
    port_.showMessage(L("Please enter the maximum number of kilobytes for attached files"), "",
                      ui::MessageIcon::Warning);
    return false;
  }
  std::string error;
  std::vector<std::string> lines;
  if (!checkRecipients(email, error, lines)) {
    port_.showMessage(error, "", ui::MessageIcon::Warning);
    return false;
  }
  emailFrom = from;
  // One pass: the blank lines of the field leave no empty recipient.
  const std::string recipients = replaceAll(withTildes(email), "~~", "~");
  using namespace emailkeys;
  const SettingsSection& s = settings_;
  const bool ok =
      s.writeFlag(kSizeLimitEnabled, sizeLimitEnabled) && s.writeFlag(kReadReceipt, readReceipt) &&
      s.writeFlag(kAttach, attach) && s.writeFlag(kRemove, remove) &&
      s.writeFlag(kVariableCombinePeriod, combine.variablePeriod) &&
      s.writeFlag(kCombinePerDirectory, combine.perDirectory) &&
      s.writeFlag(kCombineEnabled, combine.enabled) && s.writeNumber(kSizeLimit, sizeLimit) &&
      os::deleteProfileKey(s.file(), s.section(), kCombineMethod.key) &&
      s.writeNumber(kCombineMax, combine.maximum) &&
      s.writeNumber(kCombineDurationHMS, combine.unit) &&
      s.writeNumber(kCombineDuration, combine.period) &&
      s.writeNumber(kEncodingMethod, encodingMethod) && s.write(kBody, withTildes(body)) &&
      s.write(kPreMsg, withTildes(combine.preMsg)) &&
      s.write(kPostMsg, withTildes(combine.postMsg)) && s.write(kEmail, recipients) &&
      s.write(kEmailFrom, emailFrom) && s.write(kSubject, subject) &&
      s.write(kMidMsg, combine.midMsg) && s.writeNumber(kMidMsgSet, 1);
  if (!ok) {
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }
  return true;
}

}  // namespace zt
