#include "Unit1.h"

#include <cstdint>
#include <string>

#include "RunProgress.h"
#include "emldatefix/repair_folder.h"
#include "emldatefix/texts.h"
#include "emldatefix/utf16.h"

namespace emldatefix::win32 {

TForm1* Form1 = nullptr;

// The form's description.
TForm1::TForm1(TComponent* AOwner) : TForm(AOwner), FolderDialog1(new TFolderDialog(this)) {
  Left = 263;
  Top = 176;
  Width = 112;
  Height = 134;
  Caption = "Form1";
  Font.Name = "ＭＳ Ｐゴシック";
  Font.Height = -12;
  Font.Charset = SHIFTJIS_CHARSET;
  FolderDialog1->Title = "*.emlを入れたフォルダの選択";
  FolderDialog1->RootIsDesktop = true;
  FolderDialog1->Options = {ofReturnOnlyFSDirs, ofStatusText};
  // The folder the program was started with (dropped on it, or from a folder's context menu) is
  // the browser's pre-selection, and only that, whatever it names.
  FolderDialog1->Directory = ParamStr(1);
}

void TForm1::FormCreate(TObject* /*Sender*/) {
  std::int32_t RepairedCount = 0;
  if (FolderDialog1->Execute()) {
    // The busy cursor and, in a long run, its progress, until the run ends.
    RunProgress progress;
    RunOptions options;
    options.stop_requested = [&progress] { return progress.Cancelled(); };
    options.on_progress = [&progress](const Progress& now) { progress.Update(now); };
    // Stopped by the user too, the report says how many files were repaired.
    RepairedCount = RepairFolder(FolderDialog1->Directory, options).RepairedCount;
  }
  ::MessageBoxW(nullptr, WideFromUtf8(ReportText(RepairedCount)).c_str(),
                WideFromUtf8(Application->Title()).c_str(), MB_OK | MB_TASKMODAL);
  Application->Terminate();
}

}  // namespace emldatefix::win32
