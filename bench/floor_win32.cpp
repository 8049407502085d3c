// The least work a scan of a folder must do under Windows (or Wine), timed beside
// emldatefix-cli.exe on the share as its floor there.
//
//   floor.exe [--threads N] FOLDER   prints the number of messages that would be repaired
//
// It lists the folder once, keeps the names ending in .eml (any case) in order, and reads the first
// 4 KiB of each message: opened for reading, read, closed. The header test is bench/floor.c's
// (the first four lines, LF ends, the year right before the first colon after "Date:"). With
// --threads N, N threads share the work, each taking the next message, so that up to N messages
// are waited for at once; without it, one message after another. It changes nothing: a floor for
// the scan only.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool IsMessage(const std::wstring& name) {
  return name.size() >= 4 && _wcsicmp(name.c_str() + name.size() - 4, L".eml") == 0;
}

bool Qualifies(const char* head, std::size_t size) {
  static const char* const prefixes[] = {"From:", "Subject:", "Date:", "Message-Id:"};
  const char* const end = head + size;
  const char* line = head;
  const char* date = nullptr;
  const char* date_end = nullptr;
  for (int i = 0; i < 4; ++i) {
    const std::size_t length = std::strlen(prefixes[i]);
    const char* const line_end =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    if (line_end == nullptr || static_cast<std::size_t>(line_end - line) < length ||
        std::memcmp(line, prefixes[i], length) != 0) {
      return false;
    }
    if (i == 2) {
      date = line + 5;
      date_end = line_end;
    }
    line = line_end + 1;
  }
  const char* const colon =
      static_cast<const char*>(std::memchr(date, ':', static_cast<std::size_t>(date_end - date)));
  return colon != nullptr && colon - date >= 7 && std::memcmp(colon - 7, "20", 2) == 0 &&
         std::memcmp(colon - 5, "80", 2) >= 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int threads = 1;
  int at = 1;
  if (argc == 4 && std::wcscmp(argv[1], L"--threads") == 0) {
    threads = _wtoi(argv[2]);
    at = 3;
  }
  if (at != argc - 1 || threads < 1) {
    std::fputs("usage: floor.exe [--threads N] FOLDER\n", stderr);
    return 2;
  }
  const std::wstring folder = argv[at];
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "floor.exe: cannot list the folder (%lu)\n", GetLastError());
    return 1;
  }
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsMessage(entry.cFileName)) {
      names.push_back(folder + L"\\" + entry.cFileName);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  std::sort(names.begin(), names.end());
  std::atomic<std::size_t> next = 0;
  std::atomic<int> qualifying = 0;
  std::atomic<bool> failed = false;
  const auto work = [&] {
    char head[4096];
    for (std::size_t i; (i = next++) < names.size();) {
      const HANDLE file = CreateFileW(names[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      DWORD got = 0;
      if (file == INVALID_HANDLE_VALUE || !ReadFile(file, head, sizeof head, &got, nullptr)) {
        failed = true;
      } else if (Qualifies(head, got)) {
        ++qualifying;
      }
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  if (failed) {
    std::fputs("floor.exe: a message could not be read\n", stderr);
    return 1;
  }
  // As floor.c prints it: the line ends in LF alone.
  _setmode(_fileno(stdout), _O_BINARY);
  std::printf("%d\n", qualifying.load());
  return 0;
}
