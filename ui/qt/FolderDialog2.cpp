/*
 * Lets the user choose a folder in a Qt dialog whose tree is read from disk level by level.
 * Execute gets the top entries from BrowserRoots, builds a FolderBrowser on them, pre-selects
 * Directory where it can and, once the dialog is accepted, stores the selected path there. Each
 * tree item carries its path as raw bytes, and its label serves only for display. ListSubfolders
 * fills an item once, either when the user expands it or when SelectFolder walks down to a folder.
 * Each change of selection refreshes the status line and decides whether OK is enabled.
 */
#include "FolderDialog2.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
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
#include <cstdlib>
#include <memory>

#include "emldatefix/repair_folder.h"

namespace emldatefix {
namespace {

// The shell flag of each TOption, in the members' order.
constexpr int kPathRole = Qt::UserRole + 1;  // the folder's path, its bytes; none on a placeholder
// An item without this role yields an invalid QVariant, which reads as false, so a new item counts
// as not yet read.
constexpr int kListedRole = Qt::UserRole + 2;  // whether its subfolders have been read

// Paths are taken as the system takes them, as bytes: a name that is not UTF-8 would not survive a
// trip through a QString, and might come back as another folder's name.
bool IsFolder(const QByteArray& path) {
  struct stat status {};
  // stat follows links, so a link to a folder counts as one; a broken link or a path that cannot
  // be reached does not.
  return ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Keeps the root from getting a double slash: "/" and "home" give "/home", "/home" and "a" give
// "/home/a". SelectFolder compares paths built here byte for byte, so both sides must be joined
// the same way.
QByteArray Join(const QByteArray& folder, const QByteArray& name) {
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The names of the folders in `folder`, links to folders and hidden ones too; only the first one
// found when `first_only`.
std::vector<QByteArray> SubfolderNames(const QByteArray& folder, bool first_only = false) {
  std::vector<QByteArray> names;
  DIR* listing = ::opendir(folder.constData());
  // A folder that cannot be opened looks the same as one without subfolders.
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems leave the type unknown, and a link's type says nothing about its target.
    // fstatat with flags 0 follows the link and resolves the name relative to the open folder.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat status {};
      is_folder =
          ::fstatat(::dirfd(listing), entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
    }
    if (!is_folder) continue;
    names.push_back(name);
    if (first_only) break;
  }
  ::closedir(listing);
  return names;
}

// Runs for each item added to the tree, so it stops at the first subfolder instead of collecting
// them all.
bool HasSubfolders(const QByteArray& folder) { return !SubfolderNames(folder, true).empty(); }

bool IsAtOrBelow(const QByteArray& path, const QByteArray& folder) {
  // The added slash keeps "/home/ab" from counting as below "/home/a". The root needs its own
  // test, because "/" with a slash added would be "//", which no clean path starts with.
  return folder == "/" || path == folder || path.startsWith(folder + '/');
}

// `path` from the root, without "." or ".." (taken as written, as QDir::cleanPath takes them) nor
// empty names.
QByteArray AbsoluteCleanPath(const QByteArray& path) {
  QByteArray absolute = path;
  if (!path.startsWith('/')) {
    // Given a null buffer, getcwd allocates the result with malloc, so it has to be released with
    // free.
    const std::unique_ptr<char, decltype(&std::free)> working(::getcwd(nullptr, 0), &std::free);
    if (working == nullptr) return {};
    absolute = Join(QByteArray(working.get()), path);
  }
  QByteArrayList names;
  for (const QByteArray& name : absolute.split('/')) {
    if (name.isEmpty() || name == ".") continue;
    if (name == "..") {
      // At the root ".." has nothing to remove and is dropped: "/a/../../b" becomes "/b".
      if (!names.isEmpty()) names.removeLast();
      continue;
    }
    names << name;
  }
  // Without names this is "/", so an empty result can only mean that the working folder could not
  // be read.
  return '/' + names.join('/');
}

// The length of the UTF-8 character that starts at `at`; 0 where none does.
qsizetype Utf8Length(const QByteArray& bytes, qsizetype at) {
  const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  qsizetype length = 0;
  unsigned char low = 0x80;  // the second byte's range: no overlong form, no surrogate, <= U+10FFFF
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A continuation byte (0x80 to 0xBF) cannot start a character, 0xC0 and 0xC1 would only start
    // overlong forms, and leads above 0xF4 lie beyond U+10FFFF.
    return 0;
  }
  // The length is tested first, so a character cut off at the end is rejected before a byte past
  // the end is read.
  if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (qsizetype i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

bool IsUtf8(const QByteArray& bytes) {
  for (qsizetype at = 0, length = 0; at < bytes.size(); at += length) {
    length = Utf8Length(bytes, at);
    if (length == 0) return false;
  }
  return true;
}

}  // namespace

// Valid UTF-8 is shown unchanged, backslashes included. In any other name each byte that belongs
// to no character becomes a three-digit octal escape, and a real backslash is doubled to tell it
// from an escape. The bytes 'a', 0xE9 are shown as a\351.
QString DisplayName(const QByteArray& bytes) {
  if (IsUtf8(bytes)) return QString::fromUtf8(bytes);
  QString shown;
  for (qsizetype at = 0; at < bytes.size();) {
    const qsizetype length = Utf8Length(bytes, at);
    if (length > 0 && bytes[at] != '\\') {
      shown += QString::fromUtf8(bytes.constData() + at, length);
      at += length;
      continue;
    }
    // Exactly one byte is consumed, so decoding resumes at the next one and a bad byte does not
    // swallow valid characters after it.
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    shown += byte == '\\' ? QString("\\\\") : QString("\\%1").arg(uint{byte}, 3, 8, QChar('0'));
  }
  return shown;
}

// Adds the area's own origin, since the available area need not start at 0,0. With an area 1920
// wide from x 0 and a frame 340 wide, x becomes 790.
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
  // Also reached with no owner at all, since the cast of a null parent is null.
  if (owner == nullptr) throw Error("無効なクラス型キャスト");
  const std::vector<FolderRoot> roots = BrowserRoots(RootIsDesktop);
  if (roots.empty()) return false;

  FolderBrowser browser(owner, QString::fromStdString(Title), roots, Options);
  // A Directory that is not an existing folder is passed over. SelectFolder's result is ignored:
  // if it fails, the dialog opens with nothing selected and OK disabled.
  if (!Directory.empty() && IsFolder(QByteArray::fromStdString(Directory))) {
    browser.SelectFolder(Directory);
  }
  // Has to follow SelectFolder, whose selection writes the path to the status line through
  // SelectionChanged.
  browser.SetStatusText(QString());  // the status line starts empty, pre-selection or not
  if (browser.exec() != QDialog::Accepted) return false;
  const std::string chosen = browser.SelectedFolder();
  // An empty choice leaves Directory as it was, though Execute still returns true.
  if (!chosen.empty()) Directory = chosen;
  return true;
}

std::vector<FolderRoot> BrowserRoots(bool RootIsDesktop) {
  std::vector<FolderRoot> roots;
  if (RootIsDesktop) {
    const QString home = QDir::homePath();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    roots.push_back({"ホーム", home});
    // The desktop location can be the home folder itself, which would then be listed twice.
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
    // Volumes can share a mount point, of which the first usable one is kept; a volume mounted on
    // a single file is no folder to browse.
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
  // setModel gives the view a new selection model, so the selectionChanged connection below must
  // be made after it.
  tree_->setModel(&model_);
  // A long path is cut at the dialog's edge rather than widening the dialog.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_->setVisible(options_.Contains(ofStatusText));
  ok_->setDefault(true);
  // Nothing is selected yet; from here on SelectionChanged alone decides whether OK can be
  // pressed.
  ok_->setEnabled(false);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(ok_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel_, QDialogButtonBox::RejectRole);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_label);
  layout->addWidget(tree_, 1);
  layout->addWidget(status_);
  layout->addWidget(buttons);

  for (const FolderRoot& root : roots) AddFolder(nullptr, root.label, QFile::encodeName(root.path));

  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(tree_, &QTreeView::expanded, this,
          [this](const QModelIndex& index) { ListSubfolders(model_.itemFromIndex(index)); });
  connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { SelectionChanged(); });
  tree_->setFocus();
}

QStandardItem* FolderBrowser::AddFolder(QStandardItem* parent, const QString& label,
                                        const QByteArray& path) {
  auto* item = new QStandardItem(style()->standardIcon(QStyle::SP_DirIcon), label);
  item->setEditable(false);
  item->setData(path, kPathRole);
  // A placeholder child gives the folder its expander until its subfolders are read.
  if (HasSubfolders(path)) {
    auto* placeholder = new QStandardItem();
    // Without flags the placeholder can be neither selected nor enabled, so it cannot become the
    // chosen folder.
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
  // Each folder is read once per dialog: subfolders created after that do not appear until a new
  // dialog is opened.
  if (item == nullptr || item->data(kListedRole).toBool()) return;
  item->setData(true, kListedRole);
  // Drops the placeholder; if no subfolder is found now, the expander goes with it.
  item->removeRows(0, item->rowCount());
  const QByteArray folder = item->data(kPathRole).toByteArray();
  struct Subfolder {
    QString label;
    QByteArray name;
  };
  std::vector<Subfolder> subfolders;
  for (const QByteArray& name : SubfolderNames(folder))
    subfolders.push_back({DisplayName(name), name});
  // By name, letter case aside; names equal but for their case by their bytes, so that the order
  // never depends on the listing's.
  std::sort(subfolders.begin(), subfolders.end(), [](const Subfolder& a, const Subfolder& b) {
    // "a" comes before "B" because case is ignored; "Mail" and "mail" tie, and the byte 'M' (0x4D)
    // puts "Mail" first.
    const int order = a.label.compare(b.label, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a.name < b.name;
  });
  for (const Subfolder& subfolder : subfolders) {
    AddFolder(item, subfolder.label, Join(folder, subfolder.name));
  }
}

// Returns false, leaving the selection alone, when no root holds the folder or a name on the way
// is not found, though the levels read so far stay filled.
bool FolderBrowser::SelectFolder(const std::string& path) {
  const QByteArray target = AbsoluteCleanPath(QByteArray::fromStdString(path));
  if (target.isEmpty()) return false;
  // Start from the deepest root that holds the folder.
  QStandardItem* item = nullptr;
  for (int row = 0; row < model_.rowCount(); ++row) {
    QStandardItem* root = model_.item(row);
    const QByteArray root_path = root->data(kPathRole).toByteArray();
    // With the roots "/" and "/home/u", the target "/home/u/x" starts from "/home/u", the longer
    // path.
    if (IsAtOrBelow(target, root_path) &&
        (item == nullptr || root_path.size() > item->data(kPathRole).toByteArray().size())) {
      item = root;
    }
  }
  if (item == nullptr) return false;
  const QByteArray start = item->data(kPathRole).toByteArray();
  // Below "/home/u" the rest is "/x", which splits into an empty name and "x"; below "/" it has no
  // leading slash. A target equal to its root leaves only an empty name, so the root itself is
  // selected.
  for (const QByteArray& name : target.mid(start.size()).split('/')) {
    if (name.isEmpty()) continue;
    // An unexpanded item holds at most a placeholder, so its real children must be read before the
    // search.
    ListSubfolders(item);
    const QByteArray wanted = Join(item->data(kPathRole).toByteArray(), name);
    QStandardItem* next = nullptr;
    for (int row = 0; row < item->rowCount() && next == nullptr; ++row) {
      if (item->child(row)->data(kPathRole).toByteArray() == wanted) next = item->child(row);
    }
    if (next == nullptr) return false;
    item = next;
  }
  // Only the folders above are opened; the selected one stays collapsed. Their expanded signals
  // read nothing again, as the walk has already listed them.
  for (QStandardItem* above = item->parent(); above != nullptr; above = above->parent()) {
    tree_->expand(above->index());
  }
  // Made current before the dialog is shown, the folder is scrolled into view as it appears.
  tree_->setCurrentIndex(item->index());
  tree_->scrollTo(item->index());
  return true;
}

std::string FolderBrowser::SelectedFolder() const {
  // The view makes its first row current when it takes the focus, without selecting it: only a
  // selected folder counts.
  const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? std::string()
                            : selected.first().data(kPathRole).toByteArray().toStdString();
}

QString FolderBrowser::StatusText() const { return status_->text(); }

void FolderBrowser::SetStatusText(const QString& text) { status_->setText(text); }

// The disk is checked again only with ofReturnOnlyFSDirs; without it, a folder deleted since it
// was listed can still be confirmed.
bool FolderBrowser::CanConfirm() const {
  const std::string path = SelectedFolder();
  if (path.empty()) return false;
  return !options_.Contains(ofReturnOnlyFSDirs) || IsFolder(QByteArray::fromStdString(path));
}

// When the selection becomes empty, the path is empty too, which clears the status line and
// disables OK.
void FolderBrowser::SelectionChanged() {
  if (options_.Contains(ofStatusText)) {
    SetStatusText(DisplayName(QByteArray::fromStdString(SelectedFolder())));
  }
  ok_->setEnabled(CanConfirm());
}

}  // namespace emldatefix
