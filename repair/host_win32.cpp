// The host layer on Windows. Paths arrive as UTF-8 and go to the wide functions as UTF-16; error
// numbers are the GetLastError values as they are (2, 3, 5, 32, 112, ...), which are the numbers
// the program's messages are chosen by.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>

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

[[noreturn]] void RaiseSystemError(DWORD error = ::GetLastError()) {
  throw IoError(static_cast<int>(error));
}

// Attributes with which replacing a file fails with access denied.
constexpr DWORD kUnreplaceable =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class Win32InputFile : public InputFile {
 public:
  explicit Win32InputFile(HANDLE file) : file_(file) {}
  ~Win32InputFile() override { ::CloseHandle(file_); }

  std::size_t Read(char* data, std::size_t size) override {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file_, data, want, &got, nullptr)) RaiseSystemError();
    return got;
  }

  void Rewind() override {
    if (!::SetFilePointerEx(file_, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) RaiseSystemError();
  }

 private:
  HANDLE file_;
};

class Win32OutputFile : public OutputFile {
 public:
  Win32OutputFile(HANDLE file, std::wstring temp_path, std::wstring target, bool replaces)
      : file_(file),
        temp_path_(std::move(temp_path)),
        target_(std::move(target)),
        replaces_(replaces) {}

  ~Win32OutputFile() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    if (!committed_) ::DeleteFileW(temp_path_.c_str());
  }

  void Write(const char* data, std::size_t size) override {
    while (size > 0) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      DWORD put = 0;
      if (!::WriteFile(file_, data, want, &put, nullptr)) RaiseSystemError();
      data += put;
      size -= put;
    }
  }

  void Commit() override {
    if (!::FlushFileBuffers(file_)) RaiseSystemError();
    const HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(file)) RaiseSystemError();
    // ReplaceFileW gives the new file the old one's attributes, times of creation, security and
    // short name; a file that did not exist yet is simply moved into place.
    const bool moved = replaces_
                           ? ::ReplaceFileW(target_.c_str(), temp_path_.c_str(), nullptr,
                                            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                           : ::MoveFileExW(temp_path_.c_str(), target_.c_str(),
                                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) RaiseSystemError();
    committed_ = true;
  }

 private:
  HANDLE file_;
  std::wstring temp_path_;
  std::wstring target_;
  bool replaces_;
  bool committed_ = false;
};

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return L".";
  return path.substr(0, separator);
}

// The file that writing to `path` changes: the one a link points at, or `path` itself.
std::wstring ResolveLink(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return path;
  }
  const HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseSystemError();
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD size = ::GetFinalPathNameByHandleW(file, resolved.data(),
                                           static_cast<DWORD>(resolved.size()), VOLUME_NAME_DOS);
  if (size >= resolved.size()) {
    resolved.resize(size);
    size = ::GetFinalPathNameByHandleW(file, resolved.data(), static_cast<DWORD>(resolved.size()),
                                       VOLUME_NAME_DOS);
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (size == 0 || size >= resolved.size()) RaiseSystemError(error);
  resolved.resize(size);
  return resolved;
}

// Raises the error that replacing `target` would meet; returns its attributes when it exists.
std::optional<DWORD> Check(const std::wstring& target) {
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    RaiseSystemError(error);
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | kUnreplaceable))
    RaiseSystemError(ERROR_ACCESS_DENIED);
  return attributes;
}

class Win32Host : public Host {
 public:
  std::vector<std::string> ListFolder(const std::string& folder) override {
    std::vector<std::string> names;
    std::wstring pattern = WideFromUtf8(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") names.push_back(Utf8FromWide(name));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
  }

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    // Others may read the file meanwhile but not change it. A folder cannot be opened this way and
    // gives access denied.
    const HANDLE file =
        ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) RaiseSystemError();
    auto input = std::make_unique<Win32InputFile>(file);
    // Only files on disk are messages; a device name such as CON.eml is refused.
    if (::GetFileType(file) != FILE_TYPE_DISK) RaiseSystemError(ERROR_ACCESS_DENIED);
    return input;
  }

  void CheckReplaceable(const std::string& path) override {
    Check(ResolveLink(WideFromUtf8(path)));
  }

  std::unique_ptr<OutputFile> CreateReplacement(const std::string& path) override {
    const std::wstring target = ResolveLink(WideFromUtf8(path));
    const bool replaces = Check(target).has_value();
    static std::atomic<unsigned> counter{0};
    for (;;) {
      const std::wstring temp_path = FolderOf(target) + L"\\.emldatefix-" +
                                     std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(counter++) + L".tmp";
      const HANDLE file = ::CreateFileW(temp_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        return std::make_unique<Win32OutputFile>(file, temp_path, target, replaces);
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) RaiseSystemError(error);
    }
  }
};

}  // namespace

Host& SystemHost() {
  static Win32Host host;
  return host;
}

}  // namespace emldatefix
