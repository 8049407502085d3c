#include "Unit1.h"

#include <cstdint>

#include "utf16.h"
#include "repair_folder.h"
#include "texts.h"

namespace emldatefix::win32 {
namespace {

// The busy cursor while the run is on. The cursor before it comes back when the run ends, also by
// an error, so before the report box or the error box shows.
class BusyCursor {
 public:
  BusyCursor()
      : previous_(::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)))) {}
  ~BusyCursor() {
    ::SetCursor(previous_ != nullptr
                    ? previous_
                    : ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  HCURSOR previous_;
};

}  // namespace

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
}

void TForm1::FormCreate(TObject* /*Sender*/) {
  std::int32_t RepairedCount = 0;
  if (FolderDialog1->Execute()) {
    const BusyCursor busy;
    RepairedCount = RepairFolder(FolderDialog1->Directory);
  }
  ::MessageBoxW(nullptr, WideFromUtf8(ReportText(RepairedCount)).c_str(),
                WideFromUtf8(Application->Title()).c_str(), MB_OK | MB_TASKMODAL);
  Application->Terminate();
}

}  // namespace emldatefix::win32
