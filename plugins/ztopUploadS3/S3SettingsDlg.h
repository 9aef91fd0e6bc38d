#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/s3/S3Client.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopUploadS3/S3Settings.h"

namespace zt {

// The model of the bucket chooser: the account's buckets, listed from the
// endpoint the uploads go to, sorted, the current bucket selected. Owned by
// its view (or a test); dialog thread only.
class CSelectBucketDlg {
 public:
  static constexpr int kDialogId = 1001;

  CSelectBucketDlg(s3::S3Settings account, std::string current, DialogPort& port);

  // Lists the buckets; a failure shows the server's text and leaves the list
  // empty, a current bucket that is not listed is named in a message.
  void load();
  const std::vector<std::string>& names() const { return names_; }
  // The selected row of the list, -1 for none.
  int selected = -1;
  // OK or a double click: true with chosen() set when a row is selected.
  bool accept();
  const std::string& chosen() const { return chosen_; }

 private:
  s3::S3Settings account_;
  std::string current_;
  DialogPort& port_;
  std::vector<std::string> names_;
  std::string chosen_;
};

// The model of the S3 plug-in's settings dialog: the fields, the example key
// of the path template, the bucket chooser and OK, which writes the section.
// Owned by the view (or a test); dialog thread only.
class CS3SettingsDlg {
 public:
  static constexpr int kDialogId = 1000;

  CS3SettingsDlg(DialogSettings settings, DialogPort& port);

  S3TaskSettings fields;

  // Run after the path template changed.
  void refresh();
  const std::string& preview() const { return preview_; }

  // "...": without both keys a note; otherwise `runChooser` shows the chooser
  // for these keys, the endpoint and SSL. True when it chose a bucket, which
  // is then in `fields`.
  bool chooseBucket(const std::function<bool(CSelectBucketDlg&)>& runChooser);
  // OK: true when the section was written and the dialog closes.
  bool accept();

 private:
  DialogSettings settings_;
  DialogPort& port_;
  std::string preview_;
};

}  // namespace zt
