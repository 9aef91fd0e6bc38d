/*
 * Builds the Qt dialog on top of the CWavDlg model: a line edit bound to the model's sound file, a
 * chooser button, Play, and Help and Next. Edits reach model_.settings through bind, browse writes
 * the chosen path there and redraws with showFields, and runWavDialog wires the port, model and
 * view together for configure.
 */
#include "plugins/ztopAutoWav/WavView.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/UiDialogPort.h"
#include "plugins/ztopAutoWav/WavSettings.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically Play a Sound for new files";
constexpr char kHelpPage[] = "ztopAutoWav.html";

}  // namespace

WavView::WavView(CWavDlg& model, DialogPort& port)
    : ui::DialogView(CWavDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "Select the sound file to play");
  newRow();
  QLineEdit* file = addLineEdit(14000);
  file->setMinimumWidth(360);
  QPushButton* choose = addButton(14001, "...");
  QPushButton* play = addButton(14002, "Play");
  addButtonRow(14005, "Help", "Next");

  bind(file, model_.settings.soundFile);
  connect(choose, &QPushButton::clicked, this, [this] { browse(); });
  connect(play, &QPushButton::clicked, this, [this, play] {
    play->setEnabled(false);
    model_.play();
    play->setEnabled(true);
  });
  connectHelpButton(helpButton(), port_, kHelpPage, HelpFailure::PathInText);
  // Next closes the dialog only when the model's accept has checked and saved the file; otherwise
  // the dialog stays open with the port's warning shown.
  connect(okButton(), &QPushButton::clicked, this, [this] {
    if (model_.accept()) accept();
  });
}

void WavView::browse() {
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  const QString chosen = QFileDialog::getOpenFileName(
      this, QString(), QString::fromStdString(model_.browseStart(music.toStdString())),
      QString::fromStdString(LaGetStr("Wav Files (*.wav)")));
  if (chosen.isEmpty()) return;
  model_.settings.soundFile = chosen.toStdString();
  showFields();
}

int runWavDialog(const std::string& file, const std::string& section) {
  if (!ui::ensureApplication()) return -1;
  UiDialogPort port(kCaption, nullptr, nullptr);
  CWavDlg model(DialogSettings(file, section), port, soundDevice());
  WavView view(model, port);
  // The port gets the view as owner only once the view exists, because the view is built with the
  // port.
  port.setOwner(&view);
  return ui::runDialog(view) == ui::DialogResult::Accepted ? 0 : -1;
}

}  // namespace zt
