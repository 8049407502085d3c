// start_command.exe COMMAND: starts the command line COMMAND (one argument) as it stands
// (CreateProcess), as Explorer starts the command of a folder's context menu entry once it has put
// the folder's path in place of %1; waits for it to end and ends with its exit status. For the
// installer's test.
#include "emldatefix/windows_api.h"
// windows.h first: shellapi.h needs its definitions.
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count != 2) {
    std::fputs("usage: start_command COMMAND\n", stderr);
    return 2;
  }
  std::wstring command = arguments[1];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    std::fprintf(stderr, "start_command: error %lu\n", ::GetLastError());
    return 1;
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
