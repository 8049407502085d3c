// The host layer on Windows. Paths arrive as UTF-8 and go to the wide functions as UTF-16; error
// numbers are the GetLastError values as they are (2, 3, 5, 32, 112, ...).
//
// A folder is held open for as long as the run works in it, without letting others delete it:
// while it is held, nobody can move, rename or remove it, so its path stays its path. A message
// is read through a handle that lets others read it but not change, rename or remove it; its
// replacement is written beside the file that handle really reached (links followed once, when
// it was opened) and takes that file's place only while the name still names that very file.
#include "emldatefix/windows_api.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "host/win32/host_win32.h"
#include "emldatefix/utf16.h"

namespace emldatefix {

const char kPathSeparator = '\\';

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

bool IsNotThere(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// An open handle, closed when it goes. Holds null for "none", whatever the failed call returned.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  UniqueHandle(Win32Calls& calls, HANDLE handle)
      : calls_(&calls), handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept
      : calls_(other.calls_), handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    Reset();
    calls_ = other.calls_;
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  ~UniqueHandle() { Reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Reset() {
    if (handle_ != nullptr) calls_->Close(std::exchange(handle_, nullptr));
  }
  // Closes now, raising the failure of the close.
  void Close() {
    if (handle_ != nullptr && !calls_->Close(std::exchange(handle_, nullptr))) Raise();
  }

 private:
  Win32Calls* calls_ = nullptr;
  HANDLE handle_ = nullptr;
};

// A listing in progress, closed when it goes.
struct FindCloser {
  Win32Calls* calls;
  void operator()(HANDLE find) const { calls->FindClose(find); }
};
using UniqueFind = std::unique_ptr<void, FindCloser>;

// Attributes with which a file is not replaced: it fails with access denied.
constexpr DWORD kUnreplaceable = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

BY_HANDLE_FILE_INFORMATION InformationOf(Win32Calls& calls, HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!calls.Information(handle, &information)) Raise();
  return information;
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return {information.dwVolumeSerialNumber,
          (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
}

// What `get` puts in a buffer of the size it is given, made larger as it asks: a path. Empty
// where it fails.
template <class Get>
std::wstring PathFrom(Get get) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = get(path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return {};
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(size);  // the size asked for, its final null included
  }
}

// The path of the file or folder a handle has open, links followed ("\\?\C:\mail\a.eml"); empty
// where the file system cannot tell it.
std::wstring FinalPathOf(Win32Calls& calls, HANDLE handle) {
  return PathFrom(
      [&calls, handle](wchar_t* path, DWORD size) { return calls.FinalPath(handle, path, size); });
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

// What the name `path` names itself, a link not followed.
UniqueHandle OpenItself(Win32Calls& calls, const std::wstring& path,
                        DWORD access = FILE_READ_ATTRIBUTES) {
  return UniqueHandle(calls, calls.OpenItself(path.c_str(), access));
}

// The identity of what the name `path` names itself.
FileId IdAt(Win32Calls& calls, const std::wstring& path) {
  const UniqueHandle file = OpenItself(calls, path);
  if (!file) Raise();
  return IdOf(InformationOf(calls, file.get()));
}

// An open folder, shared by the files opened in it and their replacements.
struct FolderHandle {
  UniqueHandle handle;  // may be none for a folder reached through a link: see HoldFolder()
  std::wstring path;    // its full path, without a final separator
  std::string place;
  std::optional<DWORD> volume;  // the serial number of its volume, where it is held
};

FILETIME FileTimeOf(const LARGE_INTEGER& time) {
  return {time.LowPart, static_cast<DWORD>(time.HighPart)};
}

// What GetFileInformationByHandle tells of `file`, a file that `folder` holds, its volume being
// the folder's: the volume is asked for once a folder, not once a file (on Wine each such
// question goes to the mount manager, some twenty requests to its server; on Windows it may be
// one to a share's server). Where the folder is not held, the file is asked.
BY_HANDLE_FILE_INFORMATION InformationOf(Win32Calls& calls, HANDLE file,
                                         const FolderHandle& folder) {
  if (!folder.volume) return InformationOf(calls, file);
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  // Its index on the volume, as GetFileInformationByHandle gives it.
  LARGE_INTEGER index;
  if (!calls.BasicInformation(file, &basic) || !calls.StandardInformation(file, &standard) ||
      !calls.FileIndex(file, &index)) {
    Raise();
  }
  BY_HANDLE_FILE_INFORMATION information{};
  information.dwFileAttributes = basic.FileAttributes;
  information.ftCreationTime = FileTimeOf(basic.CreationTime);
  information.ftLastAccessTime = FileTimeOf(basic.LastAccessTime);
  information.ftLastWriteTime = FileTimeOf(basic.LastWriteTime);
  information.dwVolumeSerialNumber = *folder.volume;
  information.nFileSizeHigh = static_cast<DWORD>(standard.EndOfFile.QuadPart >> 32);
  information.nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart);
  information.nNumberOfLinks = standard.NumberOfLinks;
  information.nFileIndexHigh = static_cast<DWORD>(index.QuadPart >> 32);
  information.nFileIndexLow = static_cast<DWORD>(index.QuadPart);
  return information;
}

std::shared_ptr<FolderHandle> MakeFolderHandle(Win32Calls& calls, UniqueHandle handle,
                                               const std::wstring& opened_as) {
  auto folder = std::make_shared<FolderHandle>();
  std::wstring path = handle ? FinalPathOf(calls, handle.get()) : std::wstring();
  // Where the final path cannot be had, the full path it was opened by.
  if (path.empty()) {
    path = PathFrom([&calls, &opened_as](wchar_t* full, DWORD size) {
      return calls.FullPath(opened_as.c_str(), full, size);
    });
  }
  if (path.empty()) Raise();
  if (handle) folder->volume = InformationOf(calls, handle.get()).dwVolumeSerialNumber;
  folder->handle = std::move(handle);
  folder->path = WithoutFinalSeparators(std::move(path));
  folder->place = PlaceOf(folder->path);
  return folder;
}

// Opens the folder at `path` the way the run holds a folder (see Win32Calls::OpenFolder); none when
// it is not there.
UniqueHandle OpenFolderHandle(Win32Calls& calls, const std::wstring& path, DWORD flags = 0) {
  return UniqueHandle(calls, calls.OpenFolder(path.c_str(), flags));
}

FileId FolderIdOf(Win32Calls& calls, const FolderHandle& folder) {
  // Its volume was asked once, when it was opened.
  if (folder.handle) return IdOf(InformationOf(calls, folder.handle.get(), folder));
  // The separator keeps "\\?\C:" the root folder rather than the drive.
  return IdAt(calls, folder.path + L"\\");
}

// A new file, which nobody else may open while it is written (see Win32Calls::CreateNew).
class Win32NewFile : public NewFile {
 public:
  Win32NewFile(Win32Calls& calls, std::wstring folder, std::wstring path, UniqueHandle file,
               const BY_HANDLE_FILE_INFORMATION& like, bool keep_times)
      : calls_(calls),
        folder_(std::move(folder)),
        path_(std::move(path)),
        file_(std::move(file)),
        like_(like),
        keep_times_(keep_times) {}

  ~Win32NewFile() override {
    if (path_.empty()) return;
    // Through the handle while it is open; by the name, in the folder that is held, after.
    if (!file_ || !calls_.Dispose(file_.get())) {
      file_.Reset();
      calls_.Delete(path_.c_str());
    }
  }

  void Write(const char* data, std::size_t size) override {
    while (size > 0) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      DWORD put = 0;
      if (!calls_.Write(file_.get(), data, want, &put)) Raise();
      data += put;
      size -= put;
    }
  }

  // Its attributes and security come with ReplaceFileW, or from the folder it is named in.
  void Flush() override {
    // As a copy by the shell keeps them: a restore finds the original's times.
    if (keep_times_ && !calls_.SetTimes(file_.get(), &like_.ftCreationTime, &like_.ftLastAccessTime,
                                        &like_.ftLastWriteTime)) {
      Raise();
    }
    if (!calls_.FlushFile(file_.get())) Raise();
    id_ = IdOf(InformationOf(calls_, file_.get()));
    // Closed here too, on the flush's own thread: on a share the close waits for the server.
    file_.Close();
  }

  FileId Id() override { return id_; }

  bool Name(const std::string& name) override {
    file_.Close();
    // A new name only: an existing file of that name is never overwritten.
    if (calls_.Rename(path_.c_str(), (folder_ + L"\\" + WideFromUtf8(name)).c_str())) {
      path_.clear();
      return true;
    }
    const DWORD error = ::GetLastError();
    if (IsTaken(error)) return false;
    Raise(error);
  }

  std::unique_ptr<Held> Replace(const std::string& name, const FileId& id) override {
    file_.Close();
    // Whatever the name is now, link or not, is looked at itself.
    const std::wstring original = folder_ + L"\\" + WideFromUtf8(name);
    if (IdAt(calls_, original) != id) Raise(ERROR_FILE_NOT_FOUND);
    if (!calls_.ReplaceFile(original.c_str(), path_.c_str())) Raise();
    path_.clear();
    return nullptr;
  }

 private:
  Win32Calls& calls_;
  std::wstring folder_;
  std::wstring path_;  // while it is this file's
  UniqueHandle file_;
  BY_HANDLE_FILE_INFORMATION like_;
  bool keep_times_;
  FileId id_;
};

class Win32MessageFile : public MessageFile {
 public:
  Win32MessageFile(Win32Calls& calls, std::shared_ptr<FolderHandle> folder, std::wstring path,
                   UniqueHandle file, const BY_HANDLE_FILE_INFORMATION& information)
      : calls_(calls),
        folder_(std::move(folder)),
        path_(std::move(path)),
        name_(Utf8FromWide(path_.substr(path_.find_last_of(L'\\') + 1))),
        file_(std::move(file)),
        information_(information),
        place_(PlaceOf(path_)) {}

  std::size_t Read(char* data, std::size_t size) override {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!calls_.Read(file_.get(), data, want, &got)) Raise();
    return got;
  }

  void Rewind() override {
    if (!calls_.Seek(file_.get(), LARGE_INTEGER{})) Raise();
  }

  const std::string& Place() const override { return place_; }
  FileId Id() override { return IdOf(information_); }
  std::uint64_t Size() override { return SizeOf(information_); }
  std::shared_ptr<Folder> Holder() override;
  const std::string& Name() const override { return name_; }

  void CheckReplaceable() override {
    if ((information_.dwFileAttributes & kUnreplaceable) != 0) Raise(ERROR_ACCESS_DENIED);
  }

  // Nobody renames, removes or writes to the file while it is open here (it is shared for reading
  // only): what may have changed since is seen through the handle.
  bool Unchanged() override {
    BY_HANDLE_FILE_INFORMATION now;
    try {
      now = InformationOf(calls_, file_.get(), *folder_);
    } catch (const Error&) {
      return false;
    }
    const auto same_time = [](const FILETIME& a, const FILETIME& b) {
      return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
    };
    return now.dwFileAttributes == information_.dwFileAttributes &&
           now.nNumberOfLinks == information_.nNumberOfLinks && IdOf(now) == IdOf(information_) &&
           SizeOf(now) == SizeOf(information_) &&
           same_time(now.ftLastWriteTime, information_.ftLastWriteTime);
  }

  const BY_HANDLE_FILE_INFORMATION& information() const { return information_; }

 private:
  Win32Calls& calls_;
  std::shared_ptr<FolderHandle> folder_;
  std::wstring path_;
  std::string name_;
  UniqueHandle file_;
  BY_HANDLE_FILE_INFORMATION information_;
  std::string place_;
};

class Win32Folder : public Folder {
 public:
  Win32Folder(Win32Calls& calls, std::shared_ptr<FolderHandle> folder)
      : calls_(calls), folder_(std::move(folder)) {}

  FileId Id() override { return FolderIdOf(calls_, *folder_); }

  std::vector<FolderEntry> List() override {
    WIN32_FIND_DATAW entry;
    const HANDLE first = calls_.FindFirst((folder_->path + L"\\*").c_str(), &entry);
    std::vector<FolderEntry> entries;
    if (first == INVALID_HANDLE_VALUE) {
      // The root of an empty drive has not even "." and "..".
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
      Raise();
    }
    const UniqueFind search(first, {&calls_});
    do {
      const std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") {
        entries.push_back({Utf8FromWide(name), TypeOf(entry.dwFileAttributes)});
      }
    } while (calls_.FindNext(search.get(), &entry));
    if (::GetLastError() != ERROR_NO_MORE_FILES) Raise();
    return entries;
  }

  std::unique_ptr<MessageFile> Open(const FolderEntry& entry) override {
    // A folder cannot be opened as a file: access denied, without trying.
    if (entry.type == FolderEntry::Type::kFolder) Raise(ERROR_ACCESS_DENIED);
    const std::wstring opened_as = PathOf(entry.name);
    // Others may read the file meanwhile, but not change, rename or remove it.
    UniqueHandle file(calls_, calls_.OpenToRead(opened_as.c_str()));
    if (!file) Raise();
    // Only files on disk are messages; a device name such as CON.eml is refused.
    if (calls_.FileType(file.get()) != FILE_TYPE_DISK) Raise(ERROR_ACCESS_DENIED);
    // The file that was reached, and the folder that really holds it. Where the file system
    // cannot tell, the name it was opened by; a link there would fail the check at the commit.
    std::wstring path = FinalPathOf(calls_, file.get());
    if (path.empty()) path = opened_as;
    std::shared_ptr<FolderHandle> folder = HoldFolder(path.substr(0, path.find_last_of(L'\\')));
    const BY_HANDLE_FILE_INFORMATION information = InformationOf(calls_, file.get(), *folder);
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) Raise(ERROR_ACCESS_DENIED);
    return std::make_unique<Win32MessageFile>(calls_, std::move(folder), std::move(path),
                                              std::move(file), information);
  }

  std::optional<FileStatus> Status(const std::string& name) override {
    const UniqueHandle file = OpenItself(calls_, PathOf(name));
    if (!file) {
      if (IsNotThere(::GetLastError())) return std::nullopt;
      Raise();
    }
    const BY_HANDLE_FILE_INFORMATION information = InformationOf(calls_, file.get());
    const DWORD attributes = information.dwFileAttributes;
    FileStatus status;
    status.type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileStatus::Type::kLink
                  : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FileStatus::Type::kFolder
                  : calls_.FileType(file.get()) == FILE_TYPE_DISK  ? FileStatus::Type::kFile
                                                                   : FileStatus::Type::kOther;
    status.id = IdOf(information);
    status.size = SizeOf(information);
    return status;
  }

  std::unique_ptr<Folder> OpenSubfolder(const std::string& name) override {
    UniqueHandle folder = OpenFolderHandle(calls_, PathOf(name), FILE_FLAG_OPEN_REPARSE_POINT);
    if (!folder) {
      // A folder that is gone.
      if (IsNotThere(::GetLastError())) Raise(ERROR_PATH_NOT_FOUND);
      Raise();
    }
    return Subfolder(std::move(folder), name);
  }

  std::unique_ptr<Folder> OpenParent() override {
    const std::size_t separator = folder_->path.find_last_of(L'\\');
    std::wstring path = folder_->path.substr(0, separator);
    // At a root ("\\?\C:" or "C:"), the root itself.
    if (separator == std::wstring::npos || path.empty() || path.back() == L'?' ||
        path.back() == L'.') {
      path = folder_->path;
    }
    UniqueHandle folder = OpenFolderHandle(calls_, path + L"\\");
    if (!folder) Raise();
    return std::make_unique<Win32Folder>(calls_, MakeFolderHandle(calls_, std::move(folder), path));
  }

  std::unique_ptr<Folder> MakeSubfolder(const std::string& name, bool& made) override {
    made = calls_.MakeFolder(PathOf(name).c_str()) != 0;
    if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) Raise();
    UniqueHandle folder = OpenFolderHandle(calls_, PathOf(name), FILE_FLAG_OPEN_REPARSE_POINT);
    if (!folder) Raise();
    std::unique_ptr<Folder> made_folder = Subfolder(std::move(folder), name);
    // A file or a link of that name: as a path through a file.
    if (made_folder == nullptr) Raise(ERROR_PATH_NOT_FOUND);
    return made_folder;
  }

  std::unique_ptr<NewFile> Create(const std::string& name, MessageFile& like,
                                  bool keep_times) override {
    std::wstring path = PathOf(name);
    UniqueHandle file(calls_, calls_.CreateNew(path.c_str()));
    if (!file) {
      if (IsTaken(::GetLastError())) return nullptr;
      Raise();
    }
    return std::make_unique<Win32NewFile>(calls_, folder_->path, std::move(path), std::move(file),
                                          dynamic_cast<Win32MessageFile&>(like).information(),
                                          keep_times);
  }

  LinkResult Link(Folder& from, const std::string& from_name, const std::string& name) override {
    const std::wstring existing = dynamic_cast<Win32Folder&>(from).PathOf(from_name);
    if (calls_.MakeHardLink(PathOf(name).c_str(), existing.c_str())) return LinkResult::kLinked;
    switch (const DWORD error = ::GetLastError()) {
      case ERROR_ALREADY_EXISTS:
      case ERROR_FILE_EXISTS:
        return LinkResult::kExists;
      case ERROR_NOT_SAME_DEVICE:   // another volume
      case ERROR_INVALID_FUNCTION:  // a file system without hard links
      case ERROR_NOT_SUPPORTED:
      case ERROR_TOO_MANY_LINKS:
        return LinkResult::kCannotLink;
      default:
        Raise(error);
    }
  }

  bool Remove(const std::string& name, const FileId& id) override {
    // Through a handle: what is removed is the file whose identity was checked.
    const UniqueHandle file = OpenItself(calls_, PathOf(name), DELETE | FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION information;
    return file && calls_.Information(file.get(), &information) && IdOf(information) == id &&
           calls_.Dispose(file.get());
  }

  void Flush() override {
    const UniqueHandle folder(calls_, calls_.OpenFolderToFlush((folder_->path + L"\\").c_str()));
    if (!folder || !calls_.FlushFile(folder.get())) Raise();
  }

 private:
  std::wstring PathOf(const std::string& name) const {
    return folder_->path + L"\\" + WideFromUtf8(name);
  }

  // The folder `name` of this one, opened as `folder`; null where it is a file or a link.
  std::unique_ptr<Folder> Subfolder(UniqueHandle folder, const std::string& name) {
    const DWORD attributes = InformationOf(calls_, folder.get()).dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return nullptr;
    }
    return std::make_unique<Win32Folder>(calls_,
                                         MakeFolderHandle(calls_, std::move(folder), PathOf(name)));
  }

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
    UniqueHandle held = OpenFolderHandle(calls_, path + L"\\");
    if (!held) {
      // Not listable, or already gone: the check at the commit still binds the replacement.
      auto folder = std::make_shared<FolderHandle>();
      folder->path = path;
      folder->place = PlaceOf(path);
      return folder;
    }
    return MakeFolderHandle(calls_, std::move(held), path);
  }

  Win32Calls& calls_;
  std::shared_ptr<FolderHandle> folder_;
};

std::shared_ptr<Folder> Win32MessageFile::Holder() {
  return std::make_shared<Win32Folder>(calls_, folder_);
}

class Win32Host : public Host {
 public:
  explicit Win32Host(Win32Calls& calls) : calls_(calls) {}

  std::unique_ptr<Folder> OpenFolder(const std::string& path) override {
    const std::wstring wide = WideFromUtf8(path);
    UniqueHandle folder = OpenFolderHandle(calls_, wide);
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
    if ((InformationOf(calls_, folder.get()).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      Raise(ERROR_PATH_NOT_FOUND);
    }
    return std::make_unique<Win32Folder>(calls_, MakeFolderHandle(calls_, std::move(folder), wide));
  }

  bool ReplacesOpenFiles() const override { return false; }

 private:
  Win32Calls& calls_;
};

}  // namespace

std::thread StartThread(std::function<void()> work) {
  // A console's control events come on a thread of the system's own.
  return std::thread(std::move(work));
}

IoError SystemError(int number) { return IoError(KindOf(number), number); }
IoError FileExistsError() { return SystemError(ERROR_FILE_EXISTS); }
IoError FileNotFoundError() { return SystemError(ERROR_FILE_NOT_FOUND); }
IoError FolderNotFoundError() { return SystemError(ERROR_PATH_NOT_FOUND); }

PathParts SplitPath(std::string_view path) {
  const auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
  const std::size_t separator = path.find_last_of("\\/");
  // The root of a drive ("C:", "C:\"), of a share, or of the current drive ("\").
  const std::size_t root_end = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  if (path.empty() || (separator == std::string_view::npos && root_end == path.size()) ||
      (path.size() == 1 && is_separator(path[0])) ||
      (root_end == 2 && path.size() == 3 && is_separator(path[2]))) {
    return {std::string(path), ""};
  }
  if (separator == std::string_view::npos) {
    // "C:mail" is "mail" in the current folder of drive C; "mail", in the current folder.
    return {root_end == 2 ? std::string(path.substr(0, 2)) : ".",
            std::string(path.substr(root_end))};
  }
  // The folder keeps its separator where it is a root ("C:\", "\").
  const std::size_t folder_end =
      separator == root_end || separator == 0 ? separator + 1 : separator;
  return {std::string(path.substr(0, folder_end)), std::string(path.substr(separator + 1))};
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
