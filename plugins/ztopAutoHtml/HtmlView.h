#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoHtml/HtmlDlg.h"

namespace zt {

// The Qt file chooser of the gallery dialog. Application thread only.
class QtHtmlFileChooser : public HtmlFileChooser {
 public:
  explicit QtHtmlFileChooser(QWidget* owner) : owner_(owner) {}
  bool choose(const std::string& title, const std::string& pattern,
              const std::string& defaultSuffix, const std::string& start,
              std::string& chosen) override;

 private:
  QWidget* owner_;
};

// The Qt view of the gallery dialog. Owned by configure (or a test) with the
// model, the port and the chooser, which outlive it; application thread only.
class HtmlView : public ui::DialogView {
 public:
  HtmlView(CHtmlDlg& model, DialogPort& port, HtmlFileChooser* chooser = nullptr);

 private:
  void addFileRow(int editId, const char* label, int buttonId, HtmlFile file);

  CHtmlDlg& model_;
  DialogPort& port_;
  QtHtmlFileChooser ownChooser_;
  HtmlFileChooser& chooser_;
};

int runHtmlDialog(const std::string& file, const std::string& section);

}  // namespace zt
