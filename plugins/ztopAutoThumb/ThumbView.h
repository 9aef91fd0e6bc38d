#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoThumb/ThumbDlg.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;

namespace zt {

// The Qt view of dialog 5000. Owned by configure (or a test) with the model
// and the port, which outlive it; application thread only.
class ThumbView : public ui::DialogView {
 public:
  ThumbView(CThumbDlg& model, DialogPort& port);

 private:
  // The enabling rules and the two texts, from the model.
  void refresh();

  CThumbDlg& model_;
  DialogPort& port_;
  QSpinBox* degrees_;
  QSpinBox* percent_;
  QLineEdit* width_;
  QLineEdit* height_;
  QSlider* quality_;
  QSlider* cpu_;
  QLabel* qualityText_;
  QLabel* cpuText_;
};

int runThumbDialog(const std::string& file, const std::string& section);

}  // namespace zt
