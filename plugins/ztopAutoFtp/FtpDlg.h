#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoFtp/FtpSettings.h"

namespace zt {

class FtpConnection;

// The model of dialog 1002 "Browse to Root Folder": the folders of one
// server folder, listed through the settings dialog's connection, sorted,
// ".." first; a double click moves up or down. Owned by its view (or a
// test) on a connected FtpConnection, which outlives it; dialog thread only.
class CFtpBrowseDlg {
 public:
  static constexpr int kDialogId = 1002;

  CFtpBrowseDlg(FtpConnection& connection, std::string startPath, DialogPort& port);

  // The start folder (the server's current one for an empty start path) as
  // "/.../", listed; "/" when that listing fails.
  void start();
  // ".." goes up one level (not above "/"); any other name down into it.
  void open(const std::string& name);

  const std::string& path() const { return path_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  bool list(std::string& error);

  FtpConnection& connection_;
  std::string startPath_;
  DialogPort& port_;
  std::string path_;
  std::vector<std::string> names_;
};

// The model of dialog 1003 "Proxy Settings" on the section named after the
// plug-in's section followed by "-proxy" (held by dialog 1000 until its OK).
// Owned by its view (or a test); dialog thread only.
class CFtpProxyDlg {
 public:
  static constexpr int kDialogId = 1003;

  explicit CFtpProxyDlg(SettingsSection settings);

  // "No Proxy", "Socks4", ... "FTP (user)": the index is the stored type.
  static std::vector<std::string> types();

  int type = 0;
  std::string host;
  std::string port;
  std::string user;
  std::string password;

  bool fieldsEnabled() const { return type != 0; }
  // OK: the five keys, or with "No Proxy" no proxy section at all.
  bool accept();

 private:
  SettingsSection settings_;
};

// The model of dialog 1000 "Automatically Upload Files": the FTP plug-in's
// settings the controls edit, the previews of the upload and move targets,
// the control rules, the server browse and OK, which writes the section.
// Its section holds the proxy section until OK: the model of dialog 1003
// works on section(). Owned by the view (or a test) with the connection of
// the configured instance; dialog thread only.
class CFtpDlg : public SettingsModel<FtpSettings> {
 public:
  static constexpr int kDialogId = 1000;

  CFtpDlg(DialogSettings section, FtpConnection& connection, DialogPort& dialogPort);

  static std::vector<std::string> protocols();
  static std::vector<std::string> transferModes();
  static std::vector<std::string> keepAliveChoices();
  // The connect attempts list: its texts and, in the same order, the
  // `retryconnect` value each stands for.
  static std::vector<std::string> retryChoices();
  static const std::vector<int>& retryValues();
  // The row of the connect attempts chosen, -1 for none.
  int retryIndex() const;

  // Texts and rules the code sets, from the fields.
  std::string baseDirLabel() const;                                      // 1026
  std::string uploadPreview() const;                                     // 1027
  std::string movePreview() const;                                       // 1030
  bool autoNoteVisible() const { return settings.transferMode == 2; }    // 1024
  bool baseDirTagEnabled() const { return settings.dynaName; }           // 1013
  bool createDirsEnabled() const { return !settings.dynaName; }          // 1009
  bool moveControlsEnabled() const { return settings.moveAfterUpload; }  // 1029, 1015, 1016
  bool strictHostEnabled() const { return settings.passive; }            // 1035

  // After the user clicked a control (its field already changed).
  void dynaNameClicked();
  void deleteClicked();
  void moveClicked();
  void passiveClicked();
  void protocolChanged();

  // "..." of the move target: true when a folder was chosen.
  bool browseMoveTarget();
  // "..." of the base directory: connects with the fields shown, lets
  // `runBrowser` show dialog 1002 and takes the folder chosen there.
  // True when the base directory changed.
  bool browseServer(const std::function<bool(CFtpBrowseDlg&)>& runBrowser);
  void help();
  // OK: true when the section was written and the dialog closes.
  bool accept();

 private:
  // The settings of the server browse: the stored ones with the fields
  // shown and the proxy section as dialog 1003 reads it.
  FtpSettings browseSettings() const;

  FtpConnection& connection_;
};

}  // namespace zt
