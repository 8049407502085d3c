// The host layer on Windows. Paths arrive as UTF-8 and go to the wide functions as UTF-16; error
// numbers are the GetLastError values as they are (2, 3, 5, 32, 112, ...).
//
// A folder is held open for as long as the run works in it, without letting others delete it:
// while it is held, nobody can move, rename or remove it, so its path stays its path. A message
// is read through a handle that lets others read it but not change, rename or remove it; its
// replacement is written beside the file that handle really reached (links followed once, when
// it was opened) and takes that file's place only while the name still names that very file.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "background_flush.h"
#include "errors.h"
#include "host.h"
#include "host_win32.h"

namespace emldatefix {

const char kPathSeparator = '\\';

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), wide_size);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int utf8_size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), utf8_size, nullptr, nullptr);
  return utf8;
}

namespace {

// The one place where Windows' error numbers get their kind; every other number is shown as it
// is (32 for a file another program holds, 112 for a full disk, ...). 100, 101 and 106 are the
// numbers of the program's own I/O errors (read past the end, disk full, not a number).
ErrorKind KindOf(int error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return ErrorKind::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::kInvalidFileName;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorKind::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::kAccessDenied;
    case 100:
      return ErrorKind::kReadPastEnd;
    case 101:
      return ErrorKind::kDiskFull;
    case 106:
      return ErrorKind::kNotANumber;
    default:
      return ErrorKind::kOther;
  }
}

[[noreturn]] void Raise(DWORD error = ::GetLastError()) {
  throw SystemError(static_cast<int>(error));
}

// An open handle, closed when it goes. Holds null for "none", whatever the failed call returned.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    Reset();
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  ~UniqueHandle() { Reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Reset() {
    if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
  }
  // Closes now, raising the failure of the close.
  void Close() {
    if (handle_ != nullptr && !::CloseHandle(std::exchange(handle_, nullptr))) Raise();
  }

 private:
  HANDLE handle_ = nullptr;
};

// A listing in progress, closed when it goes.
class UniqueFind {
 public:
  explicit UniqueFind(HANDLE find) : find_(find) {}
  UniqueFind(const UniqueFind&) = delete;
  UniqueFind& operator=(const UniqueFind&) = delete;
  ~UniqueFind() {
    if (find_ != INVALID_HANDLE_VALUE) ::FindClose(find_);
  }
  HANDLE get() const { return find_; }

 private:
  HANDLE find_;
};

// A folder is read and listed through this handle and lets others read and add to it, but not
// move, rename or remove it.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Attributes with which a file is not replaced: it fails with access denied.
constexpr DWORD kUnreplaceable = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

BY_HANDLE_FILE_INFORMATION InformationOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle, &information)) Raise();
  return information;
}

// What tells one file from another: its volume and its number on that volume.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;

  explicit FileIdentity(const BY_HANDLE_FILE_INFORMATION& information)
      : volume(information.dwVolumeSerialNumber),
        index_high(information.nFileIndexHigh),
        index_low(information.nFileIndexLow) {}
  bool operator==(const FileIdentity&) const = default;
};

// The path of the file or folder a handle has open, links followed ("\\?\C:\mail\a.eml"); empty
// where the file system cannot tell it.
std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetFinalPathNameByHandleW(
        handle, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
    if (size == 0) return {};
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(size);  // the size asked for, its final null included
  }
}

// `path` without the separators at its end: names are then added after one separator.
std::wstring WithoutFinalSeparators(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Names differ only in letter case on Windows' file systems: compared upper-cased.
std::string PlaceOf(const std::wstring& path) {
  if (path.empty()) return {};
  const int size = static_cast<int>(path.size());
  std::wstring upper(path.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), size, upper.data(), size,
                      nullptr, nullptr, 0) != size) {
    Raise();
  }
  return Utf8FromWide(upper);
}

// An open folder, shared by the files opened in it and their replacements.
struct FolderHandle {
  UniqueHandle handle;  // may be none for a folder reached through a link: see HoldFolder()
  std::wstring path;    // its full path, without a final separator
  std::string place;
};

std::shared_ptr<FolderHandle> MakeFolderHandle(UniqueHandle handle, const std::wstring& opened_as) {
  auto folder = std::make_shared<FolderHandle>();
  std::wstring path = handle ? FinalPathOf(handle.get()) : std::wstring();
  if (path.empty()) {
    // Where the final path cannot be had, the full path it was opened by.
    path.resize(MAX_PATH);
    for (;;) {
      const DWORD size = ::GetFullPathNameW(opened_as.c_str(), static_cast<DWORD>(path.size()),
                                            path.data(), nullptr);
      if (size == 0) Raise();
      if (size < path.size()) {
        path.resize(size);
        break;
      }
      path.resize(size);
    }
  }
  folder->handle = std::move(handle);
  folder->path = WithoutFinalSeparators(std::move(path));
  folder->place = PlaceOf(folder->path);
  return folder;
}

// Opens the folder at `path` the way the run holds a folder; none when it is not there.
UniqueHandle OpenFolderHandle(const std::wstring& path, DWORD flags = 0) {
  return UniqueHandle(::CreateFileW(path.c_str(), kFolderAccess, kFolderSharing, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

// The file that was read, as its replacement needs to know it.
struct Original {
  std::shared_ptr<FolderHandle> folder;  // holds the folder until the replacement is done
  std::wstring path;
  FileIdentity identity;
  std::uint64_t size = 0;
  std::shared_ptr<UniqueHandle> read;  // the handle it was read through, while it is open
};

// A new file of a name of its own (".emldatefix-XXXXXX") in the folder `folder`, which nobody else
// may open while it is written; gives its path and handle.
std::pair<std::wstring, UniqueHandle> CreateTemporary(const std::wstring& folder) {
  static constexpr wchar_t kLetters[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}() ^ ::GetCurrentProcessId());
  for (int attempt = 0;; ++attempt) {
    std::wstring path = folder + L"\\.emldatefix-XXXXXX";
    for (std::size_t i = path.size() - 6; i < path.size(); ++i) {
      path[i] = kLetters[random() % (std::size(kLetters) - 1)];
    }
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return {std::move(path), std::move(file)};
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
      Raise(error);
    }
  }
}

// Removes the file at `path` when it goes, unless it is let go first; closes `file` first, which
// would keep it from being removed.
class Discard {
 public:
  explicit Discard(const std::wstring& path, UniqueHandle* file = nullptr)
      : path_(&path), file_(file) {}
  Discard(const Discard&) = delete;
  Discard& operator=(const Discard&) = delete;
  ~Discard() {
    if (path_ == nullptr) return;
    if (file_ != nullptr) file_->Reset();
    ::DeleteFileW(path_->c_str());
  }
  void Release() { path_ = nullptr; }

 private:
  const std::wstring* path_;
  UniqueHandle* file_;
};

// Reads until `size` bytes or the end of the file.
std::size_t ReadFull(HANDLE file, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    if (!::ReadFile(file, data + done, want, &got, nullptr)) Raise();
    if (got == 0) break;
    done += got;
  }
  return done;
}

void WriteFull(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(file, data, want, &put, nullptr)) Raise();
    data += put;
    size -= put;
  }
}

// The identity of what the name `path` names itself, a link not followed.
FileIdentity IdentityAt(const std::wstring& path) {
  const UniqueHandle file(
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kAnySharing, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) Raise();
  return FileIdentity(InformationOf(file.get()));
}

class Win32OutputFile : public OutputFile {
 public:
  Win32OutputFile(Win32Calls& calls, Original original)
      : calls_(calls), original_(std::move(original)) {}

  ~Win32OutputFile() override {
    flush_.Join();
    if (committed_ || temp_path_.empty()) return;
    // The original is still in its place: its backup is not needed.
    try {
      if (backup_ && IdentityAt(backup_->path) == backup_->identity) {
        ::DeleteFileW(backup_->path.c_str());
      }
    } catch (...) {
      // Gone already, or not to be looked at now: it stays.
    }
    // Through the handle while it is open; by the name, in the folder that is held, after.
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!file_ ||
        !::SetFileInformationByHandle(file_.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
      file_.Reset();
      ::DeleteFileW(temp_path_.c_str());
    }
  }

  // Creates the new file beside the original under a name nobody uses; from then on, this object
  // removes it unless it is committed.
  void Create() {
    const std::wstring& original = original_.path;
    auto [path, file] = CreateTemporary(original.substr(0, original.find_last_of(L'\\')));
    temp_path_ = std::move(path);
    file_ = std::move(file);
  }

  void Write(const char* data, std::size_t size) override { WriteFull(file_.get(), data, size); }

  // The flush only touches the new file's handle until it is finished.
  void StartCommit() override {
    flush_.Start([this] { Flush(); });
  }

  bool Flushed() const override { return flush_.Done(); }

  void KeepOriginal(Folder& folder, const std::string& name) override;

  void Commit() override {
    flush_.Finish([this] { Flush(); });
    file_.Close();
    // Nothing of this process may hold the original open while it is replaced.
    original_.read->Reset();
    // The name must still name the file that was read: one removed or replaced meanwhile is not
    // brought back or overwritten. Whatever the name is now, link or not, is looked at itself.
    if (IdentityAt(original_.path) != original_.identity) Raise(ERROR_FILE_NOT_FOUND);
    if (!calls_.ReplaceFile(original_.path.c_str(), temp_path_.c_str())) Raise();
    committed_ = true;
  }

 private:
  void Flush() {
    if (!calls_.FlushFile(file_.get())) Raise();
  }

  // The file that was read, opened again for reading by its name, which must still lead to it.
  UniqueHandle OpenOriginal();
  // Copies the file that was read to `path`, flushed, and gives the copy's identity; none when an
  // earlier copy was there already.
  std::optional<FileIdentity> CopyOriginal(const std::wstring& folder, const std::wstring& path);
  // Whether `path` holds the file that was read already, or a copy of it.
  bool KeptAlready(const std::wstring& path);

  // The original as this replacement kept it, removed again when the replacement never takes its
  // place.
  struct Backup {
    std::shared_ptr<FolderHandle> folder;
    std::wstring path;
    FileIdentity identity;
  };

  Win32Calls& calls_;
  Original original_;
  std::wstring temp_path_;
  UniqueHandle file_;
  bool committed_ = false;
  BackgroundFlush flush_;  // running Flush() after StartCommit()
  std::optional<Backup> backup_;

  static constexpr std::size_t kCopyBlock = 1 << 20;
};

class Win32MessageFile : public MessageFile {
 public:
  Win32MessageFile(Win32Calls& calls, std::shared_ptr<FolderHandle> folder, std::wstring path,
                   std::shared_ptr<UniqueHandle> file,
                   const BY_HANDLE_FILE_INFORMATION& information)
      : calls_(calls),
        folder_(std::move(folder)),
        path_(std::move(path)),
        file_(std::move(file)),
        information_(information),
        place_(PlaceOf(path_)) {}

  // The file is let go when it has been read, whether or not a replacement waits for it.
  ~Win32MessageFile() override { file_->Reset(); }

  std::size_t Read(char* data, std::size_t size) override {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file_->get(), data, want, &got, nullptr)) Raise();
    return got;
  }

  void Rewind() override {
    if (!::SetFilePointerEx(file_->get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) Raise();
  }

  const std::string& Place() const override { return place_; }

  void CheckReplaceable() override {
    if ((information_.dwFileAttributes & kUnreplaceable) != 0) Raise(ERROR_ACCESS_DENIED);
  }

  std::unique_ptr<OutputFile> CreateReplacement() override {
    CheckReplaceable();
    auto out = std::make_unique<Win32OutputFile>(
        calls_,
        Original{folder_, path_, FileIdentity(information_),
                 (std::uint64_t{information_.nFileSizeHigh} << 32) | information_.nFileSizeLow,
                 file_});
    out->Create();
    return out;
  }

 private:
  Win32Calls& calls_;
  std::shared_ptr<FolderHandle> folder_;
  std::wstring path_;
  std::shared_ptr<UniqueHandle> file_;
  BY_HANDLE_FILE_INFORMATION information_;
  std::string place_;
};

class Win32Folder : public Folder {
 public:
  Win32Folder(Win32Calls& calls, std::shared_ptr<FolderHandle> folder)
      : calls_(calls), folder_(std::move(folder)) {}

  std::vector<FolderEntry> List() override {
    WIN32_FIND_DATAW entry;
    const UniqueFind search(::FindFirstFileExW((folder_->path + L"\\*").c_str(), FindExInfoBasic,
                                               &entry, FindExSearchNameMatch, nullptr,
                                               FIND_FIRST_EX_LARGE_FETCH));
    std::vector<FolderEntry> entries;
    if (search.get() == INVALID_HANDLE_VALUE) {
      // The root of an empty drive has not even "." and "..".
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
      Raise();
    }
    do {
      const std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") {
        entries.push_back({Utf8FromWide(name), TypeOf(entry.dwFileAttributes)});
      }
    } while (::FindNextFileW(search.get(), &entry));
    if (::GetLastError() != ERROR_NO_MORE_FILES) Raise();
    return entries;
  }

  std::unique_ptr<MessageFile> Open(const FolderEntry& entry) override {
    const std::wstring opened_as = folder_->path + L"\\" + WideFromUtf8(entry.name);
    // Others may read the file meanwhile, but not change, rename or remove it. A folder cannot
    // be opened this way: access denied.
    UniqueHandle file(::CreateFileW(opened_as.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) Raise();
    // Only files on disk are messages; a device name such as CON.eml is refused.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) Raise(ERROR_ACCESS_DENIED);
    const BY_HANDLE_FILE_INFORMATION information = InformationOf(file.get());
    // The file that was reached, and the folder that really holds it. Where the file system
    // cannot tell, the name it was opened by; a link there would fail the check at the commit.
    std::wstring path = FinalPathOf(file.get());
    if (path.empty()) path = opened_as;
    std::shared_ptr<FolderHandle> folder = HoldFolder(path.substr(0, path.find_last_of(L'\\')));
    auto shared = std::make_shared<UniqueHandle>(std::move(file));
    return std::make_unique<Win32MessageFile>(calls_, std::move(folder), std::move(path),
                                              std::move(shared), information);
  }

  std::unique_ptr<Folder> OpenSubfolder(const std::string& name) override {
    const std::wstring path = folder_->path + L"\\" + WideFromUtf8(name);
    UniqueHandle folder = OpenFolderHandle(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!folder) Raise();
    const DWORD attributes = InformationOf(folder.get()).dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return nullptr;
    }
    return std::make_unique<Win32Folder>(calls_, MakeFolderHandle(std::move(folder), path));
  }

  std::unique_ptr<Folder> MakeSubfolder(const std::string& name) override {
    const std::wstring path = folder_->path + L"\\" + WideFromUtf8(name);
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      Raise();
    }
    UniqueHandle folder = OpenFolderHandle(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!folder) Raise();
    // A file or a link of that name: as a path through a file.
    const DWORD attributes = InformationOf(folder.get()).dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      Raise(ERROR_PATH_NOT_FOUND);
    }
    return std::make_unique<Win32Folder>(calls_, MakeFolderHandle(std::move(folder), path));
  }

  const std::shared_ptr<FolderHandle>& handle() const { return folder_; }

 private:
  static FolderEntry::Type TypeOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FolderEntry::Type::kUnknown;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FolderEntry::Type::kFolder;
    return FolderEntry::Type::kFile;
  }

  // The folder at `path`, which holds a file just opened: this one, or the folder a link led to,
  // held as this one is when this user may list it.
  std::shared_ptr<FolderHandle> HoldFolder(const std::wstring& path) {
    if (PlaceOf(path) == folder_->place) return folder_;
    // The separator keeps "\\?\C:" the root folder rather than the drive.
    UniqueHandle held = OpenFolderHandle(path + L"\\");
    if (!held) {
      // Not listable, or already gone: the check at the commit still binds the replacement.
      auto folder = std::make_shared<FolderHandle>();
      folder->path = path;
      folder->place = PlaceOf(path);
      return folder;
    }
    return MakeFolderHandle(std::move(held), path);
  }

  Win32Calls& calls_;
  std::shared_ptr<FolderHandle> folder_;
};

void Win32OutputFile::KeepOriginal(Folder& folder, const std::string& name) {
  std::shared_ptr<FolderHandle> to = dynamic_cast<Win32Folder&>(folder).handle();
  const std::wstring path = to->path + L"\\" + WideFromUtf8(name);
  std::optional<FileIdentity> kept;
  if (calls_.MakeHardLink(path.c_str(), original_.path.c_str())) {
    // Linked by name: the name must still have led to the file that was read.
    Discard discard(path);
    if (IdentityAt(path) != original_.identity) Raise(ERROR_FILE_NOT_FOUND);
    // The new name is on disk once the file's metadata is: flushing the file through it
    // commits the file system's log.
    const UniqueHandle linked(::CreateFileW(path.c_str(), GENERIC_WRITE, kAnySharing, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!linked || !calls_.FlushFile(linked.get())) Raise();
    discard.Release();
    kept = original_.identity;
  } else {
    switch (const DWORD error = ::GetLastError()) {
      case ERROR_NOT_SAME_DEVICE:   // another volume
      case ERROR_INVALID_FUNCTION:  // a file system without hard links
      case ERROR_NOT_SUPPORTED:
      case ERROR_TOO_MANY_LINKS:
        kept = CopyOriginal(to->path, path);
        if (!kept) return;
        break;
      case ERROR_ALREADY_EXISTS:
      case ERROR_FILE_EXISTS:
        if (KeptAlready(path)) return;
        Raise(error);
      default:
        Raise(error);
    }
  }
  backup_ = Backup{std::move(to), path, *kept};
}

UniqueHandle Win32OutputFile::OpenOriginal() {
  UniqueHandle file(
      ::CreateFileW(original_.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) Raise();
  if (FileIdentity(InformationOf(file.get())) != original_.identity) Raise(ERROR_FILE_NOT_FOUND);
  return file;
}

bool Win32OutputFile::KeptAlready(const std::wstring& path) {
  // What an earlier run that was cut short left there: the original itself, or a copy of it.
  const UniqueHandle kept(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!kept) return false;
  const BY_HANDLE_FILE_INFORMATION information = InformationOf(kept.get());
  if (FileIdentity(information) == original_.identity) return true;
  const std::uint64_t size =
      (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      size != original_.size) {
    return false;
  }
  const UniqueHandle original = OpenOriginal();
  std::vector<char> a(kCopyBlock), b(kCopyBlock);
  for (;;) {
    const std::size_t got = ReadFull(kept.get(), a.data(), a.size());
    if (got != ReadFull(original.get(), b.data(), b.size())) return false;
    if (got == 0) return true;
    if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(got), b.begin())) {
      return false;
    }
  }
}

std::optional<FileIdentity> Win32OutputFile::CopyOriginal(const std::wstring& folder,
                                                          const std::wstring& path) {
  const UniqueHandle source = OpenOriginal();
  auto [temp_path, copy] = CreateTemporary(folder);
  Discard discard(temp_path, &copy);
  std::vector<char> block(kCopyBlock);
  for (std::size_t got; (got = ReadFull(source.get(), block.data(), block.size())) > 0;) {
    WriteFull(copy.get(), block.data(), got);
  }
  if (!calls_.FlushFile(copy.get())) Raise();
  const FileIdentity copied(InformationOf(copy.get()));
  copy.Close();
  // A new name only: an existing file of that name is never overwritten.
  if (::MoveFileExW(temp_path.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    discard.Release();
    return copied;
  }
  const DWORD error = ::GetLastError();
  if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) && KeptAlready(path)) {
    return std::nullopt;
  }
  Raise(error);
}

// Makes the folder `path` and the folders above it where they are missing.
void MakeFolders(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return;
  DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return;
  const std::wstring trimmed = WithoutFinalSeparators(path);
  const std::size_t separator = trimmed.find_last_of(L"\\/");
  if (error == ERROR_PATH_NOT_FOUND && separator != std::wstring::npos && separator > 0) {
    std::wstring parent = trimmed.substr(0, separator);
    if (parent.back() == L':') parent += L'\\';  // "C:" alone is the drive's current folder
    MakeFolders(parent);
    if (::CreateDirectoryW(path.c_str(), nullptr)) return;
    error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return;
  }
  Raise(error);
}

class Win32Host : public Host {
 public:
  explicit Win32Host(Win32Calls& calls) : calls_(calls) {}

  std::unique_ptr<Folder> MakeFolder(const std::string& path) override {
    MakeFolders(WideFromUtf8(path));
    std::unique_ptr<Folder> folder = OpenFolder(path);
    if (!folder) Raise(ERROR_FILE_NOT_FOUND);
    return folder;
  }

  std::unique_ptr<Folder> OpenFolder(const std::string& path) override {
    const std::wstring wide = WideFromUtf8(path);
    UniqueHandle folder = OpenFolderHandle(wide);
    if (!folder) {
      switch (const DWORD error = ::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_INVALID_NAME:  // no file can have such a name
          return nullptr;
        default:
          Raise(error);
      }
    }
    // A file: the error of a path through a file.
    if ((InformationOf(folder.get()).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      Raise(ERROR_PATH_NOT_FOUND);
    }
    return std::make_unique<Win32Folder>(calls_, MakeFolderHandle(std::move(folder), wide));
  }

 private:
  Win32Calls& calls_;
};

}  // namespace

IoError SystemError(int number) { return IoError(KindOf(number), number); }

int Win32Calls::FlushFile(void* file) { return ::FlushFileBuffers(file); }

int Win32Calls::ReplaceFile(const wchar_t* original, const wchar_t* replacement) {
  // The new file gets the original's attributes, security, creation time and short name.
  return ::ReplaceFileW(original, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr);
}

int Win32Calls::MakeHardLink(const wchar_t* link, const wchar_t* existing) {
  return ::CreateHardLinkW(link, existing, nullptr);
}

std::unique_ptr<Host> MakeWin32Host(Win32Calls& calls) {
  return std::make_unique<Win32Host>(calls);
}

Host& SystemHost() {
  static Win32Calls calls;
  static Win32Host host(calls);
  return host;
}

}  // namespace emldatefix
