/*
 * Runs the folder browser. browseForFolder reads the oldstyleopen setting, builds a
 * FolderBrowserModel and shows a FolderBrowserDialog over it. The dialog shows a tree of only the
 * folders under the model's root and reveals the initial folder. It passes every change of the
 * current item to the model's select, then refreshes the status line and the OK button from the
 * model. The chosen folder is read from the model after acceptance, and any exception yields 0
 * with an empty result.
 */
#include "platform/ui/FolderBrowser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/la/Localisation.h"
#include "platform/os/files/Profile.h"
#include "platform/os/processes/Executable.h"
#include "platform/ui/FolderBrowserModel.h"
#include "platform/ui/Ui.h"

namespace zt::ui {

namespace {

QString toQt(const std::string& s) { return QString::fromStdString(s); }

// The view of a FolderBrowserModel: the tree passes every change of the
// current folder to the model and shows its status text and OK state.
class FolderBrowserDialog : public QDialog {
 public:
  FolderBrowserDialog(FolderBrowserModel& model, QWidget* owner) : QDialog(owner), model_(model) {
    setObjectName("folderBrowser");
    setWindowTitle(toQt(LaGetStr("Browse For Folder")));
    // Only the new style gets a size grip; the status line below follows the same flag.
    setSizeGripEnabled(model_.newStyle());

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(toQt(model_.title()), this);
    title->setObjectName("titleText");
    // Titles may carry file names: never read as markup.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    layout->addWidget(title);

    folders_ = new QFileSystemModel(this);
    // Directories only, leaving out . and ..
    folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    folders_->setReadOnly(true);
    const QString root = toQt(model_.root());
    folders_->setRootPath(root);

    tree_ = new QTreeView(this);
    tree_->setObjectName("folderTree");
    tree_->setModel(folders_);
    // Keeps column 0, the name, and hides the others.
    for (int column = 1; column < folders_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->setHeaderHidden(true);
    tree_->setRootIndex(folders_->index(root));
    layout->addWidget(tree_, 1);

    status_ = new QLabel(this);
    status_->setObjectName("statusText");
    status_->setTextFormat(Qt::PlainText);
    status_->setVisible(model_.newStyle());
    layout->addWidget(status_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName("buttonBox");
    buttons_->button(QDialogButtonBox::Ok)->setObjectName("okButton");
    buttons_->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The root itself is the tree's invisible top: while it is the selection
    // no item is current.
    if (model_.initialSelection() != model_.root()) {
      const QModelIndex initial = folders_->index(toQt(model_.initialSelection()));
      // Expands each ancestor from the initial folder's parent up to, but not including, the
      // tree's root, so the folder is visible.
      for (QModelIndex p = initial.parent(); p.isValid() && p != tree_->rootIndex();
           p = p.parent()) {
        tree_->expand(p);
      }
      tree_->setCurrentIndex(initial);
      tree_->scrollTo(initial);
    }
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
              // An invalid current index selects "", which empties the status and disables OK.
              model_.select(current.isValid() ? folders_->filePath(current).toStdString()
                                              : std::string());
              refresh();
            });
    // The first refresh shows the state left by the model's select of the initial folder.
    refresh();
    resize(360, 420);
  }

 private:
  void refresh() {
    status_->setText(toQt(model_.statusText()));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(model_.okEnabled());
  }

  FolderBrowserModel& model_;
  QFileSystemModel* folders_ = nullptr;
  QTreeView* tree_ = nullptr;
  QLabel* status_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace

int browseForFolder(std::string& out, const std::string& title, QWidget* owner,
                    const std::string& root, const std::string& initial) {
  try {
    const int oldStyle =
        os::getProfileInt(os::installDirectory() + "Zentorra.ini", "Zentorra", "oldstyleopen", 0);
    FolderBrowserModel model(title, root, initial, oldStyle != 1);
    // Emptied before the application check, so every return of 0 leaves out empty.
    out.clear();
    if (!ensureApplication()) return 0;
    FolderBrowserDialog dialog(model, owner);
    // An accepted dialog still yields 0 when the model holds no folder.
    if (runDialog(dialog) != DialogResult::Accepted || !model.okEnabled()) return 0;
    out = model.selection();
    return 1;
  } catch (...) {
    out.clear();
    return 0;
  }
}

}  // namespace zt::ui
