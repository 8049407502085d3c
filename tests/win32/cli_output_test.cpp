// emldatefix-cli.exe whose standard output fails: the line on standard error names the error by
// its Windows number, as every error of the program on Windows does.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "support/messages.h"
#include "support/temp_folder.h"
#include "emldatefix/utf16.h"

namespace {

using emldatefix::WideFromUtf8;
using emldatefix::testing::kNew;
using emldatefix::testing::kOld;
using emldatefix::testing::TempFolder;

bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The runner built beside this test: <build>\cli\emldatefix-cli.exe, this one being in
// <build>\tests.
std::wstring CliPath() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  path.resize(path.find_last_of(L'\\'));
  path.resize(path.find_last_of(L'\\'));
  return path + L"\\cli\\emldatefix-cli.exe";
}

struct CliRun {
  DWORD status = 0;
  std::string err;
};

// Runs the runner with `arguments`, its standard output on `out` (inheritable), and reads its
// standard error.
CliRun RunCli(const std::wstring& arguments, HANDLE out) {
  CliRun run;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!::CreatePipe(&err_read, &err_write, &inherited, 0)) {
    ADD_FAILURE() << "CreatePipe: " << ::GetLastError();
    return run;
  }
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + CliPath() + L"\" " + arguments;
  const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
  const DWORD start_error = ::GetLastError();
  ::CloseHandle(err_write);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW: " << start_error;
    ::CloseHandle(err_read);
    return run;
  }
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(err_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.err.append(buffer, got);
  }
  ::CloseHandle(err_read);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &run.status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return run;
}

// The writing end of a pipe whose reader is gone; null where none can be made.
HANDLE PipeWithoutReader(SECURITY_ATTRIBUTES& inherited) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inherited, 0)) return nullptr;
  ::CloseHandle(read);
  return write;
}

TEST(CliOutput, AFailedStandardOutputIsToldByItsWindowsNumber) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  struct Case {
    const char* what;
    // The standard output to give the runner, inheritable; null where this system has none.
    std::function<HANDLE(const TempFolder& folder)> make;
    std::wstring arguments;  // "": the folder, which holds a message to repair
    std::string message;     // as the line shows it
  };
  const Case cases[] = {
      // Written once the program's buffer is full or flushed: through the C library's buffer.
      {"a pipe whose reader is gone",
       [&](const TempFolder&) { return PipeWithoutReader(inherited); },
       L"--version", "I/O エラー (232)"},
      {"a file open for reading only",
       [&](const TempFolder& folder) {
         const std::string path = folder.Write("out", "");
         const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, 0, &inherited,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         return file == INVALID_HANDLE_VALUE ? nullptr : file;
       },
       L"--version", "ファイルへのアクセスが拒否されました."},
      // The report after a run, which repaired its message all the same.
      {"a pipe whose reader is gone, after a run",
       [&](const TempFolder&) { return PipeWithoutReader(inherited); },
       L"", "I/O エラー (232)"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("a.eml", kOld);
    const HANDLE out = c.make(folder);
    ASSERT_NE(out, nullptr) << c.what << ": " << ::GetLastError();
    const std::wstring arguments =
        c.arguments.empty() ? L"\"" + WideFromUtf8(folder.path()) + L"\"" : c.arguments;
    const CliRun run = RunCli(arguments, out);
    ::CloseHandle(out);
    EXPECT_EQ(run.status, 1u) << c.what;
    EXPECT_EQ(run.err, "emldatefix-cli: standard output: " + c.message + "\n") << c.what;
    EXPECT_EQ(folder.Read("a.eml"), c.arguments.empty() ? kNew : kOld) << c.what;
  }
}

TEST(CliOutput, AFullDiskIsToldByItsWindowsNumber) {
  // Wine shows Linux's /dev/full, a device that is always full, on its drive Z:.
  if (!UnderWine()) GTEST_SKIP() << "only Wine gives a device that is always full";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE full = ::CreateFileW(L"Z:\\dev\\full", GENERIC_WRITE, 0, &inherited, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (full == INVALID_HANDLE_VALUE) GTEST_SKIP() << "Z:\\dev\\full cannot be opened here";
  const CliRun run = RunCli(L"--version", full);
  ::CloseHandle(full);
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.err, "emldatefix-cli: standard output: I/O エラー (112)\n");
}

}  // namespace
