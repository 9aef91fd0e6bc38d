#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Menu.h"
#include "plugins/DialogPort.h"
#include "plugins/SettingsSection.h"

namespace zt {

// The combining settings as dialog 8003 shows them; dialog 8002 keeps one
// copy and writes it on Next.
struct CombineFields {
  bool enabled = false;
  int32_t unit = 1;  // 0 seconds, 1 minutes, 2 hours
  int32_t period = 5;
  bool variablePeriod = true;
  bool perDirectory = false;
  int32_t maximum = 0;
  std::string midMsg;
  std::string preMsg;
  std::string postMsg;
};

// The model of dialog 8003 "Combine Emails": a copy of the combining
// settings; OK hands it back to dialog 8002. Owned by its view (or a test);
// dialog thread only.
class CCombineDlg {
 public:
  static constexpr int kDialogId = 8003;

  explicit CCombineDlg(const CombineFields& fields, DialogPort& port)
      : fields(fields), port_(port) {}

  static std::vector<std::string> units();

  CombineFields fields;
  // 8021, 8022, 8023, 8024, 8029, 8030, 8026 and 8027.
  bool detailsEnabled() const { return fields.enabled; }
  void help();

 private:
  DialogPort& port_;
};

// The mail service check run when dialog 8002 opens: is the service set up
// and running (its stop event exists while it runs), and if not, the offer
// to install and start it. The program start and the waits are handed in
// (tests record them); empty, the installed program and real sleeps. Dialog
// thread only.
class CPostManServiceCheck {
 public:
  // Starts the installed ztPostMan with `argument`, hidden, not waited for.
  using Launch = std::function<bool(const std::string& argument)>;
  using Sleep = std::function<void(int ms)>;

  explicit CPostManServiceCheck(DialogPort& port, Launch launch = {}, Sleep sleep = {});

  // The whole check, with its messages.
  void run();

  static bool serviceRunning();
  // The installed ztPostMan started with `argument` as its only argument.
  static bool launchInstalled(const std::string& argument);

 private:
  DialogPort& port_;
  Launch launch_;
  Sleep sleep_;
};

// The model of dialog 8002 "Send an email": the plug-in's settings as the
// controls show them (line breaks as CR LF), the enabling rules, the insert
// menu, the checks of Next and the writing of the section. Owned by the view
// (or a test); dialog thread only.
class CEmailDlg {
 public:
  static constexpr int kDialogId = 8002;

  CEmailDlg(DialogSettings settings, DialogPort& port);

  static std::vector<std::string> encodings();
  // Menu 1003 "Insert Variable": each item "variable\texample".
  static std::vector<ui::MenuItem> variableMenu();
  // What a chosen item inserts: its text up to the tab.
  static std::string insertedText(const std::string& itemText);

  std::string email;
  std::string emailFrom;
  std::string subject;
  std::string body;
  bool readReceipt = false;
  bool attach = false;
  bool remove = false;
  bool sizeLimitEnabled = false;
  int32_t sizeLimit = 128;
  int encodingMethod = 5;
  CombineFields combine;

  bool removeEnabled() const { return attach; }                              // 8011
  bool sizeLimitCheckEnabled() const { return attach; }                      // 8014
  bool sizeLimitEnabledField() const { return attach && sizeLimitEnabled; }  // 8015

  // The link target of 8018, in its language variant.
  static std::string htmlHelpTarget();
  void help();
  void additionalVariables();
  // Next: true when the section was written and the dialog closes.
  bool accept();

 private:
  DialogSettings settings_;
  DialogPort& port_;
};

}  // namespace zt
