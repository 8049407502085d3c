// emldatefix.exe: one run per start. The main window's creation asks for the folder, repairs it
// and shows the report; the message loop then ends at once.
#include "Forms.h"
#include "Unit1.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  using namespace emldatefix::win32;
  TApplication application;
  Application = &application;
  Application->Initialize(instance);
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
