#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoWav/WavDlg.h"

namespace zt {

// The Qt view of the sound plug-in's dialog. Owned by configure (or a test)
// with the model and the port, which outlive it; application thread only.
class WavView : public ui::DialogView {
 public:
  WavView(CWavDlg& model, DialogPort& port);

 private:
  void browse();

  CWavDlg& model_;
  DialogPort& port_;
};

// configure's dialog on the desktop, without the support library's tag menu:
// 0 when Next wrote the section, -1 otherwise.
int runWavDialog(const std::string& file, const std::string& section);

}  // namespace zt
