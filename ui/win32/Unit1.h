// The main window: its creation event performs the program's one run.
#pragma once

#include "FolderDialog2.h"
#include "Forms.h"

namespace emldatefix::win32 {

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* AOwner);

  TFolderDialog* FolderDialog1;

  void FormCreate(TObject* Sender);

 protected:
  void OnCreate(TObject* Sender) override { FormCreate(Sender); }
};

extern TForm1* Form1;

}  // namespace emldatefix::win32
