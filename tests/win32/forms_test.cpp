// The component and form layer: what happens when the application object ends.
#include <gtest/gtest.h>

#include "emldatefix/windows_api.h"

#include "Forms.h"

namespace emldatefix::win32 {
namespace {

class TestForm : public TForm {
 public:
  using TForm::TForm;

 protected:
  void OnCreate(TObject*) override {}
};

TEST(TApplication, EndingFreesItsFormsWithoutReachingBackIntoItself) {
  // As at the end of WinMain: the application goes while its main form still has its window.
  // Destroying that window must not ask the application being destroyed whether it was the main
  // form; when it did, it found that it was and asked the thread to quit.
  MSG message;
  while (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  auto* application = new TApplication;
  Application = application;
  application->Initialize(::GetModuleHandleW(nullptr));
  TestForm* form = nullptr;
  application->CreateForm(form);
  const HWND window = form->Handle();
  ASSERT_TRUE(::IsWindow(window));
  delete application;
  EXPECT_EQ(Application, nullptr);
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_FALSE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
      << "the end of the application asked the thread to quit";
}

TEST(TApplication, ClosingTheMainFormEndsTheMessageLoop) {
  // What the check above must not take away: while the application lives, the end of its main
  // form's window ends the program.
  MSG message;
  while (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  TApplication application;
  Application = &application;
  application.Initialize(::GetModuleHandleW(nullptr));
  TestForm* main_form = nullptr;
  TestForm* other_form = nullptr;
  application.CreateForm(main_form);
  application.CreateForm(other_form);
  ::DestroyWindow(other_form->Handle());
  EXPECT_FALSE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  ::DestroyWindow(main_form->Handle());
  EXPECT_TRUE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
}  // namespace emldatefix::win32
