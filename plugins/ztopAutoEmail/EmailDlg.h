#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Menu.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoEmail/EmailSettings.h"

namespace zt {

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

// The model of dialog 8002 "Send an email": the plug-in's stored settings
// the controls edit (line breaks as CR LF), the enabling rules, the insert
// menu, the checks of Next and the writing of the section. Owned by the view
// (or a test); dialog thread only.
class CEmailDlg : public SettingsModel<EmailStoredSettings> {
 public:
  static constexpr int kDialogId = 8002;

  CEmailDlg(DialogSettings section, DialogPort& port);

  static std::vector<std::string> encodings();
  // Menu 1003 "Insert Variable": each item "variable\texample".
  static std::vector<ui::MenuItem> variableMenu();
  // What a chosen item inserts: its text up to the tab.
  static std::string insertedText(const std::string& itemText);

  bool removeEnabled() const { return settings.attach; }          // 8011
  bool sizeLimitCheckEnabled() const { return settings.attach; }  // 8014
  bool sizeLimitEnabledField() const {                            // 8015
    return settings.attach && settings.sizeLimitEnabled;
  }

  // The link target of 8018, in its language variant.
  static std::string htmlHelpTarget();
  void help();
  void additionalVariables();
  // Next: true when the section was written and the dialog closes.
  bool accept();
};

}  // namespace zt
