#include "FolderDialog2.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "repair_folder.h"

namespace emldatefix {
namespace {

// The shell flag of each TOption, in the members' order.
constexpr int kPathRole = Qt::UserRole + 1;    // the folder's path; none on a placeholder
constexpr int kListedRole = Qt::UserRole + 2;  // whether its subfolders have been read

bool HasSubfolders(const QString& path) {
  return QDirIterator(path, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).hasNext();
}

bool IsAtOrBelow(const QString& path, const QString& folder) {
  return folder == "/" || path == folder || path.startsWith(folder + '/');
}

}  // namespace

void CentreOnPrimaryScreen(QWidget& window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const QSize frame = window.frameGeometry().size();
    window.move(area.x() + (area.width() - frame.width()) / 2,
                area.y() + (area.height() - frame.height()) / 2);
  }
}

TFolderDialog::TFolderDialog(QObject* AOwner)
    : QObject(AOwner), Title("フォルダーの選択"), RootIsDesktop(false) {
  Options.Include(ofStatusText);
}

bool TFolderDialog::Execute() {
  auto* owner = qobject_cast<QWidget*>(parent());
  if (owner == nullptr) throw Error("無効なクラス型キャスト");
  const std::vector<FolderRoot> roots = BrowserRoots(RootIsDesktop);
  if (roots.empty()) return false;

  FolderBrowser browser(owner, QString::fromStdString(Title), roots, Options);
  const QString preselect = QFile::decodeName(QByteArray::fromStdString(Directory));
  if (!preselect.isEmpty() && QFileInfo(preselect).isDir()) browser.SelectFolder(preselect);
  browser.SetStatusText(QString());  // the status line starts empty, pre-selection or not
  if (browser.exec() != QDialog::Accepted) return false;
  const QString chosen = browser.SelectedFolder();
  if (!chosen.isEmpty()) Directory = QFile::encodeName(chosen).toStdString();
  return true;
}

std::vector<FolderRoot> BrowserRoots(bool RootIsDesktop) {
  std::vector<FolderRoot> roots;
  if (RootIsDesktop) {
    const QString home = QDir::homePath();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    roots.push_back({"ホーム", home});
    if (!desktop.isEmpty() && desktop != home && QFileInfo(desktop).isDir()) {
      roots.push_back({"デスクトップ", desktop});
    }
    if (home != "/") roots.push_back({"/", "/"});
    return roots;
  }
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    const QString path = volume.rootPath();
    const bool known = std::any_of(roots.begin(), roots.end(),
                                   [&](const FolderRoot& root) { return root.path == path; });
    if (known || !volume.isValid() || !volume.isReady() || !QFileInfo(path).isDir()) continue;
    const QString name = volume.name();
    roots.push_back({name.isEmpty() ? path : name + " (" + path + ")", path});
  }
  std::sort(roots.begin(), roots.end(),
            [](const FolderRoot& a, const FolderRoot& b) { return a.path < b.path; });
  return roots;
}

FolderBrowser::FolderBrowser(QWidget* parent, const QString& title,
                             const std::vector<FolderRoot>& roots, TOptions options)
    : Centred<QDialog>(parent),
      options_(options),
      tree_(new QTreeView(this)),
      status_(new QLabel(this)),
      ok_(new QPushButton("OK", this)),
      cancel_(new QPushButton("キャンセル", this)) {
  setWindowTitle("フォルダーの参照");
  resize(340, 420);

  auto* title_label = new QLabel(title, this);
  title_label->setWordWrap(true);
  tree_->setHeaderHidden(true);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setModel(&model_);
  // A long path is cut at the dialog's edge rather than widening the dialog.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_->setVisible(options_.Contains(ofStatusText));
  ok_->setDefault(true);
  ok_->setEnabled(false);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(ok_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel_, QDialogButtonBox::RejectRole);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_label);
  layout->addWidget(tree_, 1);
  layout->addWidget(status_);
  layout->addWidget(buttons);

  for (const FolderRoot& root : roots) AddFolder(nullptr, root.label, root.path);

  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(tree_, &QTreeView::expanded, this,
          [this](const QModelIndex& index) { ListSubfolders(model_.itemFromIndex(index)); });
  connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { SelectionChanged(); });
  tree_->setFocus();
}

QStandardItem* FolderBrowser::AddFolder(QStandardItem* parent, const QString& label,
                                        const QString& path) {
  auto* item = new QStandardItem(style()->standardIcon(QStyle::SP_DirIcon), label);
  item->setEditable(false);
  item->setData(path, kPathRole);
  // A placeholder child gives the folder its expander until its subfolders are read.
  if (HasSubfolders(path)) {
    auto* placeholder = new QStandardItem();
    placeholder->setFlags(Qt::NoItemFlags);
    item->appendRow(placeholder);
  }
  if (parent == nullptr) {
    model_.appendRow(item);
  } else {
    parent->appendRow(item);
  }
  return item;
}

void FolderBrowser::ListSubfolders(QStandardItem* item) {
  if (item == nullptr || item->data(kListedRole).toBool()) return;
  item->setData(true, kListedRole);
  item->removeRows(0, item->rowCount());
  const QDir folder(item->data(kPathRole).toString());
  const QStringList names = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                             QDir::Name | QDir::IgnoreCase);
  for (const QString& name : names) AddFolder(item, name, folder.filePath(name));
}

bool FolderBrowser::SelectFolder(const QString& path) {
  const QString target = QDir::cleanPath(QDir::current().absoluteFilePath(path));
  // Start from the deepest root that holds the folder.
  QStandardItem* item = nullptr;
  for (int row = 0; row < model_.rowCount(); ++row) {
    QStandardItem* root = model_.item(row);
    const QString root_path = root->data(kPathRole).toString();
    if (IsAtOrBelow(target, root_path) &&
        (item == nullptr || root_path.size() > item->data(kPathRole).toString().size())) {
      item = root;
    }
  }
  if (item == nullptr) return false;
  const QString start = item->data(kPathRole).toString();
  for (const QString& name : target.mid(start.size()).split('/', Qt::SkipEmptyParts)) {
    ListSubfolders(item);
    const QString wanted = QDir(item->data(kPathRole).toString()).filePath(name);
    QStandardItem* next = nullptr;
    for (int row = 0; row < item->rowCount() && next == nullptr; ++row) {
      if (item->child(row)->data(kPathRole).toString() == wanted) next = item->child(row);
    }
    if (next == nullptr) return false;
    item = next;
  }
  for (QStandardItem* above = item->parent(); above != nullptr; above = above->parent()) {
    tree_->expand(above->index());
  }
  // Made current before the dialog is shown, the folder is scrolled into view as it appears.
  tree_->setCurrentIndex(item->index());
  tree_->scrollTo(item->index());
  return true;
}

QString FolderBrowser::SelectedFolder() const {
  // The view makes its first row current when it takes the focus, without selecting it: only a
  // selected folder counts.
  const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? QString() : selected.first().data(kPathRole).toString();
}

QString FolderBrowser::StatusText() const { return status_->text(); }

void FolderBrowser::SetStatusText(const QString& text) { status_->setText(text); }

bool FolderBrowser::CanConfirm() const {
  const QString path = SelectedFolder();
  if (path.isEmpty()) return false;
  return !options_.Contains(ofReturnOnlyFSDirs) || QFileInfo(path).isDir();
}

void FolderBrowser::SelectionChanged() {
  if (options_.Contains(ofStatusText)) SetStatusText(SelectedFolder());
  ok_->setEnabled(CanConfirm());
}

}  // namespace emldatefix
