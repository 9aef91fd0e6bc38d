/*
 * Holds the dialog's fields, which are read from the section when the object is built, and the
 * example line built from those fields. The constructor and every change reported by the view
 * rebuild the example; accept writes the five keys and shows a failed write through the port.
 */
#include "plugins/ztopAutoUnzip/UnzipSettingsDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {

CUnzipSettingsDlg::CUnzipSettingsDlg(DialogSettings settings, DialogPort& port)
    : fields(readUnzipSettings(settings)), settings_(std::move(settings)), port_(port) {
  updateExample();
}

void CUnzipSettingsDlg::updateExample() {
  // Without dynamic naming there is no example to show, so the line stays empty.
  if (!fields.dynamicNaming) {
    example_.clear();
    return;
  }
  SampleEvent sample;
  sample.file = LaGetStr("/MonitoredDir/Sub/NewFile.zip");
  sample.monitoredDir = LaGetStr("/MonitoredDir");
  // Resolves the folder as typed against a fixed sample: a new file in a subfolder of the
  // monitored folder, with AutoUnzip passed as the task name.
  const std::string result = resolveSample(fields.unzipDirectory, "AutoUnzip", sample);
  example_ = formatText(LaGetStr("Unzip /MonitoredDir/Sub/NewFile.zip to %s"), result.c_str());
}

bool CUnzipSettingsDlg::accept() {
  // On a failed write the last system error is shown as a warning, and false keeps the dialog
  // open.
  if (writeUnzipSettings(settings_, fields)) return true;
  port_.showMessage(getLastErrorText(), "", ui::MessageIcon::Warning);
  return false;
}

}  // namespace zt
