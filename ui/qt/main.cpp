// emldatefix [FOLDER]: asks for a folder of saved messages (FOLDER pre-selected), repairs the Date
// header of those whose year was written 20xx for 19xx, and reports how many it repaired.
#include <QApplication>
#include <string>

#include "Unit1.h"
#include "process.h"

int main(int argc, char* argv[]) {
  // Without them, a message could receive what the program prints: nothing is touched.
  if (!emldatefix::KeepStandardDescriptors()) return 1;
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName("org.example.emldatefix");
  QApplication::setWindowIcon(emldatefix::ProgramIcon());
  // Qt has taken its own options out of argv: what is left first is the folder the program was
  // started with ("Open with" in a file manager), as its bytes.
  const std::string folder = argc > 1 ? argv[1] : "";
  emldatefix::TForm1 form(nullptr, folder);  // its creation performs the run
  emldatefix::Form1 = &form;
  form.show();
  return application.exec();
}
