// The main window. Building it performs the program's one run: its creation step asks for a
// folder, repairs it and reports, all before the window is ever shown.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

#include "FolderDialog2.h"

namespace emldatefix {

class TForm1 : public QWidget {
 public:
  // Applies the window's settings, then runs FormCreate. An error that escapes FormCreate is shown
  // in the error box here, the one place that catches it; the window then stays for the user to
  // close. `folder`, the folder the program was started with, is the browser's pre-selection: it
  // is only ever that, whatever it names.
  explicit TForm1(QWidget* parent = nullptr, const std::string& folder = "");

  // The creation step: asks for the folder, repairs it, shows the report and asks the application
  // to end.
  void FormCreate(QObject* Sender);

  TFolderDialog* FolderDialog1;
  std::int32_t RepairedCount = 0;
};

extern TForm1* Form1;

// The title of every box the program shows: from the executable's file name ("emldatefix").
QString ApplicationTitleText();

// The program's icon, for every window it shows: "emldatefix" from the icon theme, or else the
// one built into the program.
QIcon ProgramIcon();

// The report box: modal, no icon, one "OK" (Enter, Esc and the close box dismiss it), centred on
// the primary screen.
void ShowReportBox(const QString& text);

// The error box: as the report box, with the stop icon.
void ShowErrorBox(const QString& text);

}  // namespace emldatefix
