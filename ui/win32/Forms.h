// The little of a component and form toolkit that the program needs, on plain Win32: components
// owned by their owner, a form with a window created on demand and a creation event, and an
// application object with the message loop and the one place that shows errors.
#pragma once

#include "emldatefix/windows_api.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace emldatefix::win32 {

class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }

 protected:
  // Frees the components this one owns, last first.
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::vector<TComponent*> owned_;  // freed with their owner, last first
};

// The object that the creation event and similar events receive as their sender.
using TObject = TComponent;

// A component with a window.
class TWinControl : public TComponent {
 public:
  using TComponent::TComponent;
  ~TWinControl() override;
  // The control's window, created first when it does not exist yet.
  HWND Handle();

 protected:
  virtual void CreateHandle() = 0;
  HWND handle_ = nullptr;
};

// A main window built from its description: position, size, caption, colour and font, and a
// creation event run once the form is built, before it is shown.
class TForm : public TWinControl {
 public:
  using TWinControl::TWinControl;
  ~TForm() override;

  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  std::string Caption;  // UTF-8
  struct TFont {
    std::string Name;  // UTF-8
    int Height = 0;    // negative: character height in pixels at 96 pixels per inch
    BYTE Charset = DEFAULT_CHARSET;
  } Font;

  // Runs the creation event; an error that escapes it goes to the application's error box.
  void DoCreate(TObject* Sender);
  void Show();

 protected:
  virtual void OnCreate(TObject* Sender) = 0;
  void CreateHandle() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HFONT font_ = nullptr;
};

class TApplication : public TComponent {
 public:
  TApplication() : TComponent(nullptr) {}
  // Frees the forms while the application is still whole, once `Application` no longer names
  // it: a form's window destroyed at exit reaches no application that is being destroyed.
  ~TApplication() override;

  void Initialize(HINSTANCE instance);
  HINSTANCE Instance() const { return instance_; }
  // The executable's file name cut at its first ".", as the report and error boxes' caption.
  const std::string& Title() const { return title_; }

  // Builds the form, which then runs its creation event; the first form is the main one.
  template <class Form>
  void CreateForm(Form*& reference) {
    reference = new Form(this);
    if (main_form_ == nullptr) main_form_ = reference;
    reference->DoCreate(reference);
  }
  bool IsMainForm(const TForm* form) const { return form == main_form_; }

  // Shows the main form and handles messages until the application is asked to end.
  void Run();
  // Asks the application to end: the message loop ends once it gets to the request.
  void Terminate();
  // The error box: the error's message with the error box text rule, the stop icon, one OK.
  void ShowException(const std::exception& error);

 private:
  HINSTANCE instance_ = nullptr;
  std::string title_;
  TForm* main_form_ = nullptr;
};

extern TApplication* Application;

// Registers the program's window class `name`, once: its window procedure, its cursor, its icon
// (none when null), and the system's button face as its background.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HCURSOR cursor, HICON icon);

// The object a window was made for (the last argument of CreateWindowEx), kept with the window
// from WM_NCCREATE on; null for the few messages before. Called first by a window procedure.
template <class Object>
Object* WindowObject(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<Object*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The screen's pixels per inch: the program is DPI aware, so sizes given at 96 pixels per inch
// are scaled by it.
int ScreenDpi();

// The program's command-line argument `index` (0: the program itself) as UTF-8, taken as UTF-16
// from the command line; empty when there is none.
std::string ParamStr(int index);

}  // namespace emldatefix::win32
