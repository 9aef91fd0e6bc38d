/*
 * Holds the state of the S3 settings dialog and of its bucket chooser, and reports every message
 * through a DialogPort. CS3SettingsDlg reads its fields from the settings when it is built and
 * refreshes the preview. chooseBucket builds a CSelectBucketDlg from the fields as currently
 * edited, hands it to a caller-supplied runner, and takes the chosen bucket only when the runner
 * returns true. CS3SettingsDlg::accept writes the fields back. The chooser's load lists the
 * buckets, sorts them without case and selects the current bucket if it is found.
 */
#include "plugins/ztopUploadS3/S3SettingsDlg.h"

#include <algorithm>
#include <utility>

#include "plugins/dialogframe/DialogHelpers.h"
#include "ztLib/Text.h"

namespace zt {

// The port is kept by reference, so it must outlive the chooser.
CSelectBucketDlg::CSelectBucketDlg(s3::S3Settings account, std::string current, DialogPort& port)
    : account_(std::move(account)), current_(std::move(current)), port_(port) {}

// The list and the selection are cleared first, so a failed listing leaves nothing that accept
// would take.
void CSelectBucketDlg::load() {
  names_.clear();
  selected = -1;
  s3::S3Client client(account_);
  std::vector<std::string> names;
  if (!client.listBuckets(names)) {
    port_.showMessage(client.lastError(), "", ui::MessageIcon::Error);
    return;
  }
  // The list sorts as a sorted list box does: without case.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return toLowerAscii(a) < toLowerAscii(b);
  });
  names_ = std::move(names);
  if (current_.empty()) return;
  // The match is exact, so "Bucket" does not select "bucket" and the warning is shown instead.
  const auto at = std::find(names_.begin(), names_.end(), current_);
  if (at != names_.end()) {
    selected = static_cast<int>(at - names_.begin());
  } else {
    port_.showMessage(s3Text(3, {current_}), "", ui::MessageIcon::Warning);
  }
}

bool CSelectBucketDlg::accept() {
  // No selection, or an index outside the list, returns false and leaves the previous choice
  // unchanged.
  if (selected < 0 || selected >= static_cast<int>(names_.size())) return false;
  chosen_ = names_[selected];
  return true;
}

CS3SettingsDlg::CS3SettingsDlg(DialogSettings settings, DialogPort& port)
    : fields(readS3Settings(settings)), settings_(std::move(settings)), port_(port) {
  // Fills the preview for the template that was just read.
  refresh();
}

void CS3SettingsDlg::refresh() {
  // The made-up event of the example; lower-cased here, although uploads keep
  // the template's case.
  SampleEvent sample;
  sample.file = "/Monitored/Sub/File.txt";
  sample.monitoredDir = "/Monitored";
  sample.lowerCase = true;
  preview_ = "Upload " + sample.file + " to\n" +
             s3ObjectKey(resolveSample(fields.pathTemplate, "UploadS3", sample));
}

bool CS3SettingsDlg::chooseBucket(const std::function<bool(CSelectBucketDlg&)>& runChooser) {
  // Without both keys the buckets cannot be listed, so the chooser is not opened.
  if (fields.access.empty() || fields.secret.empty()) {
    port_.showMessage(s3Text(2), "", ui::MessageIcon::Warning);
    return false;
  }
  // The chooser lists the buckets of the endpoint the uploads go to.
  S3TaskSettings account = fields;
  // A factor of 0 makes s3ClientSettings give a send buffer of 0. The endpoint and SSL setting
  // come from the unsaved fields.
  account.bufferFactor = 0;
  CSelectBucketDlg chooser(s3ClientSettings(account), fields.bucket, port_);
  if (!runChooser(chooser)) return false;
  fields.bucket = chooser.chosen();
  return true;
}

bool CS3SettingsDlg::accept() {
  // On failure the dialog stays open. The message relies on the last error that writeS3Settings
  // leaves set, and keys written before the failure remain written.
  if (!writeS3Settings(settings_, fields)) {
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }
  return true;
}

}  // namespace zt
