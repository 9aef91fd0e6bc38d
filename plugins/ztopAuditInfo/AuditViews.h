#pragma once

#include <functional>
#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAuditInfo/AuditAssistantDlg.h"
#include "plugins/ztopAuditInfo/AuditCsvDlg.h"
#include "plugins/ztopAuditInfo/AuditDlg.h"

class QListWidget;
class QPlainTextEdit;
class QLabel;

namespace zt {

// The Qt view of dialog 10000. `assistantSources` gives what the assistant
// reads, for the operating system chosen at the time. Owned by configure
// (or a test) with the model and the port, which outlive it; application
// thread only.
class AuditView : public ui::DialogView {
 public:
  using SourcesFor = std::function<AssistantSources(const std::string& system)>;
  AuditView(CAuditDlg& model, DialogPort& port, SourcesFor assistantSources,
            std::string monitoredDir);

  // "Configure" (10012) and "Assistant" (10027): true after the dialog's OK.
  bool configureCsv();
  bool runAssistant();

 private:
  void changed();

  CAuditDlg& model_;
  DialogPort& port_;
  SourcesFor assistantSources_;
  std::string monitoredDir_;
  QLabel* status_;
};

// The Qt view of dialog 10001 on its model; OK accepts.
class AuditCsvView : public ui::DialogView {
 public:
  AuditCsvView(CAuditCsvDlg& model, DialogPort& port);

 private:
  void refresh();

  CAuditCsvDlg& model_;
  QListWidget* available_;
  QListWidget* selected_;
  QLabel* description_;
  bool refreshing_ = false;
};

// The Qt view of dialog 10002 on its model; OK accepts.
class AuditAssistantView : public ui::DialogView {
 public:
  AuditAssistantView(CAuditAssistantDlg& model, DialogPort& port);

 private:
  void refresh();

  CAuditAssistantDlg& model_;
  QPlainTextEdit* report_;
};

}  // namespace zt
