#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopPrintPDF/PrintPdfDlg.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zt {

// The Qt view of dialog 2000. Owned by configure (or a test) with the model
// and the port, which outlive it; application thread only.
class PrintPdfView : public ui::DialogView {
 public:
  PrintPdfView(CPrintPdfDlg& model, DialogPort& port);

 private:
  // The bins of the chosen printer, and the enabling rules, from the model.
  void fillBins();
  void refresh();

  CPrintPdfDlg& model_;
  QComboBox* bins_;
  QLineEdit* moveTo_;
  QPushButton* browse_;
  QPushButton* tag_;
};

int runPrintPdfDialog(const std::string& file, const std::string& section);

}  // namespace zt
