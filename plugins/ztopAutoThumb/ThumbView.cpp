/*
 * Builds dialog 5000 row by row and keeps its controls and the model's settings in step. Each
 * control is bound to a field of model_.settings, so edits go straight into the model. Checkboxes
 * that change which fields apply call the model, then showFields and refresh. Sliders store their
 * value and refresh once released, but only update their text while being dragged. refresh reads
 * every enabling rule and both texts from the model, so it must run after any change that can
 * affect them.
 */
#include "plugins/ztopAutoThumb/ThumbView.h"

#include <QCheckBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically create thumbnails";

// Writes every change straight into `field` by reference, so the field must outlive the box. Using
// the view as the connection's context drops the link when the view is destroyed.
QSpinBox* spin(ui::DialogView& view, int id, int min, int max, int& field) {
  auto* box = view.addControl<QSpinBox>(id);
  box->setRange(min, max);
  box->setValue(field);
  QObject::connect(box, &QSpinBox::valueChanged, &view, [&field](int v) { field = v; });
  return box;
}

QSlider* slider(ui::DialogView& view, int id, int min, int max) {
  auto* s = view.addControl<QSlider>(id);
  s->setOrientation(Qt::Horizontal);
  s->setRange(min, max);
  s->setTickInterval(10);
  s->setTickPosition(QSlider::TicksBelow);
  return s;
}

}  // namespace

ThumbView::ThumbView(CThumbDlg& model, DialogPort& port)
    : ui::DialogView(CThumbDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "Directory for thumbnails");
  QLineEdit* target = addLineEdit(5000);
  QPushButton* browse = addButton(5001, "...");
  newRow();
  QCheckBox* subdirectories = addCheckBox(5002, "Create subdirectories inside target directory");
  newRow();
  QCheckBox* overwrite = addCheckBox(5024, "Overwrite existing thumbnails");
  newRow();
  QCheckBox* exif = addCheckBox(5003, "Rotate using the EXIF orientation tag");
  newRow();
  QCheckBox* always = addCheckBox(5004, "Always rotate");
  degrees_ = spin(*this, 5005, 1, 360, model_.settings.degrees);
  addLabel(0, "degrees");
  newRow();
  QCheckBox* fixed = addCheckBox(5007, "Resize to a fixed percentage");
  percent_ = spin(*this, 5008, 1, 99, model_.settings.resizePerc);
  addLabel(0, "%");
  newRow();
  QCheckBox* box = addCheckBox(5010, "Fit inside a bounding box of");
  width_ = addLineEdit(5011);
  // Accepts only integer text; parented to the line edit, so it is deleted with it.
  width_->setValidator(new QIntValidator(width_));
  addLabel(0, "x");
  height_ = addLineEdit(5012);
  height_->setValidator(new QIntValidator(height_));
  addLabel(0, "pixels");
  newRow();
  QCheckBox* reduce = addCheckBox(5013, "Reduce quality");
  quality_ = slider(*this, 5014, 1, 100);
  // Set before the valueChanged handler below is connected, so the initial value neither stores
  // nor refreshes.
  quality_->setValue(model_.settings.qualityPerc);
  newIndentedRow();
  qualityText_ = addStatusLine(5016);
  newRow();
  addLabel(0, "CPU usage");
  // QSlider clamps a value below its minimum, so a stored 0 is shown as 10, which is also the
  // share cpuShare gives it.
  cpu_ = slider(*this, 5017, 10, 100);
  cpu_->setValue(model_.settings.useAllCpu);
  newIndentedRow();
  cpuText_ = addStatusLine(5022);
  newRow();
  addLabel(0, "Watermark text");
  QLineEdit* watermark = addLineEdit(5018);
  newRow();
  addLabel(0, "Thumbnail prefix");
  QLineEdit* prefix = addLineEdit(5019);
  addLabel(0, "suffix");
  QLineEdit* suffix = addLineEdit(5020);
  newRow();
  addLabel(0, "Output format");
  QComboBox* format = addComboBox(5021, model_.formats);
  addButtonRow(5015, "&Help", "&Next");

  ThumbSettings& s = model_.settings;
  bind(target, s.targetDir, [this] { refresh(); });
  bind(subdirectories, s.subdirectories);
  bind(overwrite, s.overwrite);
  bind(exif, s.exifRotate);
  bind(always, s.rotateAlways, [this] { refresh(); });
  // The model's click handler runs first, so showFields and refresh see its updated state.
  bind(fixed, s.fixedResize, [this] {
    model_.fixedResizeClicked();
    showFields();
    refresh();
  });
  bind(box, s.boundingBox, [this] {
    model_.boundingBoxClicked();
    showFields();
    refresh();
  });
  bind(width_, s.bbWidth);
  bind(height_, s.bbHeight);
  bind(reduce, s.qualityReduce, [this] { refresh(); });
  bind(watermark, s.watermark);
  bind(prefix, s.thumbPrefix);
  bind(suffix, s.thumbSuffix);
  bind(format, s.outFormat, model_.formats);
  // The texts follow a slider while it is dragged.
  connect(quality_, &QSlider::sliderMoved, this,
          [this](int v) { qualityText_->setText(QString::fromStdString(model_.qualityText(v))); });
  // Once the value settles it is stored, and refresh rewrites the text from that stored value.
  connect(quality_, &QSlider::valueChanged, this, [this](int v) {
    model_.settings.qualityPerc = v;
    refresh();
  });
  connect(cpu_, &QSlider::sliderMoved, this,
          [this](int v) { cpuText_->setText(QString::fromStdString(CThumbDlg::cpuText(v))); });
  connect(cpu_, &QSlider::valueChanged, this, [this](int v) {
    model_.settings.useAllCpu = v;
    refresh();
  });
  // Refreshes only when the model reports that a folder was chosen.
  connect(browse, &QPushButton::clicked, this, [this] {
    if (model_.browse()) {
      showFields();
      refresh();
    }
  });
  connect(helpButton(), &QPushButton::clicked, this, [this] { model_.help(); });
  // The dialog closes only when the model accepts the settings; otherwise it stays open.
  connect(okButton(), &QPushButton::clicked, this, [this] {
    if (model_.accept()) accept();
  });
  // Aligns the enabled states and texts with the loaded settings before the dialog is first shown.
  refresh();
}

void ThumbView::refresh() {
  degrees_->setEnabled(model_.degreesEnabled());
  percent_->setEnabled(model_.resizePercEnabled());
  width_->setEnabled(model_.boxEnabled());
  height_->setEnabled(model_.boxEnabled());
  quality_->setEnabled(model_.qualityEnabled());
  // Next is enabled only while the model's okEnabled rule holds.
  okButton()->setEnabled(model_.okEnabled());
  qualityText_->setText(QString::fromStdString(model_.qualityText(model_.settings.qualityPerc)));
  cpuText_->setText(QString::fromStdString(CThumbDlg::cpuText(model_.settings.useAllCpu)));
}

// The shared dialog runner creates the model and this view for the section in `file`.
int runThumbDialog(const std::string& file, const std::string& section) {
  return runSettingsDialog<CThumbDlg, ThumbView>(kCaption, file, section);
}

}  // namespace zt
