// emldatefix: asks for a folder of saved messages, repairs the Date header of those whose year
// was written 20xx for 19xx, and reports how many it repaired.
#include <QApplication>

#include "Unit1.h"
#include "process.h"

int main(int argc, char* argv[]) {
  // Without them, a message could receive what the program prints: nothing is touched.
  if (!emldatefix::KeepStandardDescriptors()) return 1;
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName("org.example.emldatefix");
  QApplication::setWindowIcon(emldatefix::ProgramIcon());
  emldatefix::TForm1 form;  // its creation performs the run
  emldatefix::Form1 = &form;
  form.show();
  return application.exec();
}
