/*
 * Builds the print dialog's rows of controls under their ids and binds each control to a field of
 * the model's settings. Changing the printer makes the model recompute its bins, and the view then
 * refills the bin box. Ticking move or delete lets the model clear the other box, and refresh
 * enables the target controls only while move is set. runPrintPdfDialog wires a port, a kit
 * session, the model and this view together, and returns 0 only when OK saved.
 */
#include "plugins/ztopPrintPDF/PrintPdfView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically Print PDFs";

}  // namespace

PrintPdfView::PrintPdfView(CPrintPdfDlg& model, DialogPort& port)
    : ui::DialogView(CPrintPdfDlg::kDialogId, kCaption), model_(model) {
  addLabel(0, "Print to this printer");
  QComboBox* printers = addComboBox(2000, model_.printers);
  newRow();
  addLabel(0, "Use this printerbin");
  bins_ = addComboBox(2001, model_.bins);
  newRow();
  QCheckBox* mono = addCheckBox(2002, "Print monochrome");
  QCheckBox* duplex = addCheckBox(2011, "Print Duplex ");
  newRow();
  QCheckBox* skipFirst = addCheckBox(2003, "Skip first page");
  QCheckBox* skipLast = addCheckBox(2004, "Skip last page");
  newRow();
  addLabel(0, "Copies");
  QLineEdit* copies = addLineEdit(2008);
  // 0 is accepted here; the instance still prints at least one copy.
  copies->setValidator(new QIntValidator(0, 9999, copies));
  addLabel(0, "Page Scaling");
  QComboBox* scaling = addComboBox(2013, CPrintPdfDlg::scalings());
  newRow();
  QCheckBox* deleteAfter = addCheckBox(2010, "Delete PDF after printing");
  newRow();
  QCheckBox* move = addCheckBox(2005, "After printing, move pdf to this directory");
  newIndentedRow();
  moveTo_ = addLineEdit(2006);
  browse_ = addButton(2007, "Browse");
  tag_ = addButton(2012, "{tag}");
  addButtonRow(2009, "Help", "OK");

  PrintSettings& s = model_.settings;
  // The model recomputes the bins first, so fillBins reads the new list.
  bind(printers, s.printer, model_.printers, [this] {
    model_.printerChanged();
    fillBins();
  });
  bind(bins_, s.printerBin, model_.bins);
  bind(mono, s.mono);
  bind(duplex, s.duplex);
  bind(skipFirst, s.skipFirst);
  bind(skipLast, s.skipLast);
  bind(copies, s.copies);
  bind(scaling, s.scaling);
  // The model may have cleared the move box, so the fields are shown again before the enabling is
  // updated.
  bind(deleteAfter, s.deleteAfter, [this] {
    model_.deleteClicked();
    showFields();
    refresh();
  });
  bind(move, s.move, [this] {
    model_.moveClicked();
    showFields();
    refresh();
  });
  bind(moveTo_, s.moveTo);
  connect(browse_, &QPushButton::clicked, this, [this] {
    // The field is shown again only when the target really changed.
    if (model_.browse()) showFields();
  });
  connectTagButton(tag_, moveTo_, port);
  connectHelpButton(helpButton(), port, "ztopPrintPDF.html");
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // The dialog closes only when the section was written.
    if (model_.accept()) accept();
  });
  // Sets the starting enabled state from the loaded move setting.
  refresh();
}

void PrintPdfView::fillBins() {
  // The list changes under the binding: no index of the old one is taken.
  {
    // Blocks the signals that clearing and adding would send, which the binding would otherwise
    // write back into printerBin as an index of the wrong list.
    const QSignalBlocker block(bins_);
    bins_->clear();
    for (const std::string& b : model_.bins)
      bins_->addItem(QString::fromStdString(LaGetStr(b.c_str())));
  }
  // The selection is set again from settings.printerBin after the list is rebuilt.
  showFields();
}

void PrintPdfView::refresh() {
  const bool on = model_.moveControlsEnabled();
  moveTo_->setEnabled(on);
  browse_->setEnabled(on);
  tag_->setEnabled(on);
}

int runPrintPdfDialog(const std::string& file, const std::string& section) {
  // Returns -1 when no application can be made for the dialog.
  if (!ui::ensureApplication()) return -1;
  UiDialogPort port(kCaption);
  // Declared before the model and view, so it is destroyed after them and the kit outlives
  // everything that refers to it.
  PdfKitSession session(makeLayerPrintKit());
  CPrintPdfDlg model(DialogSettings(file, section), port, session.kit());
  PrintPdfView view(model, port);
  // The owner is set only once the view exists.
  port.setOwner(&view);
  return ui::runDialog(view) == ui::DialogResult::Accepted ? 0 : -1;
}

}  // namespace zt
