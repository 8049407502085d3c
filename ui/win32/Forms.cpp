/*
 * Implements component ownership, forms whose window is created when its handle is first asked
 * for, and the application's message loop. CreateForm makes a form owned by the application and
 * runs its creation event through DoCreate; Run then shows the main form and dispatches messages
 * until WM_QUIT. Window creation, error display and the quit decision all go through the global
 * Application, and Initialize must come first because it supplies the instance and the title.
 */
#include "Forms.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>

#include "emldatefix/repair_folder.h"
#include "emldatefix/texts.h"
#include "emldatefix/utf16.h"

namespace emldatefix::win32 {

TApplication* Application = nullptr;

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_ != nullptr) owner_->owned_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_ != nullptr) std::erase(owner_->owned_, this);
}

// Each component is unlinked before it is deleted, so its destructor does not search this list
// again. With A and then B owned, B goes first, and A is still alive meanwhile.
void TComponent::DestroyComponents() {
  while (!owned_.empty()) {
    TComponent* last = owned_.back();
    owned_.pop_back();
    last->owner_ = nullptr;
    delete last;
  }
}

TWinControl::~TWinControl() {
  if (handle_ != nullptr) ::DestroyWindow(handle_);
}

// TFolderDialog::Execute can be the first caller, in which case the window exists, still hidden,
// before Show.
HWND TWinControl::Handle() {
  if (handle_ == nullptr) CreateHandle();
  return handle_;
}

// The window is destroyed here and not left to the base destructor, because WM_DESTROY arrives
// during the call and WindowProc then uses the object as a TForm. The font goes last, once no
// window refers to it.
TForm::~TForm() {
  if (handle_ != nullptr) {
    ::DestroyWindow(handle_);
    handle_ = nullptr;
  }
  if (font_ != nullptr) ::DeleteObject(font_);
}

void TForm::DoCreate(TObject* Sender) {
  try {
    OnCreate(Sender);
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
}

void TForm::Show() { ::ShowWindow(Handle(), SW_SHOWNORMAL); }

void TForm::CreateHandle() {
  static const wchar_t kClassName[] = L"emldatefix.TForm";
  const HINSTANCE instance = Application->Instance();
  RegisterWindowClass(kClassName, WindowProc,
                      ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)),
                      ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
  // The description's pixels are at 96 pixels per inch.
  const int dpi = ScreenDpi();
  // At 144 pixels per inch a width of 112 becomes 168. A negative font height keeps its sign: -12
  // becomes -18.
  const auto scale = [dpi](int pixels) { return ::MulDiv(pixels, dpi, 96); };
  // The last argument, this, is what WindowObject stores at WM_NCCREATE, so WindowProc can find
  // the form.
  handle_ = ::CreateWindowExW(0, kClassName, WideFromUtf8(Caption).c_str(), WS_OVERLAPPEDWINDOW,
                              scale(Left), scale(Top), scale(Width), scale(Height), nullptr,
                              nullptr, instance, this);
  if (handle_ == nullptr) throw SystemError(static_cast<int>(::GetLastError()));
  font_ = ::CreateFontW(scale(Font.Height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, Font.Charset,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, WideFromUtf8(Font.Name).c_str());
  ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
}

LRESULT CALLBACK TForm::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* form = WindowObject<TForm>(window, message, lparam);
  switch (message) {
    case WM_SETFONT:
      return 0;  // the form keeps its font for its controls; it draws no text itself
    case WM_DESTROY:
      if (form != nullptr) {
        form->handle_ = nullptr;
        // Application is already null when its destructor frees the forms, so no quit message is
        // posted then.
        if (Application != nullptr && Application->IsMainForm(form)) ::PostQuitMessage(0);
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

TApplication::~TApplication() {
  if (Application == this) Application = nullptr;
  main_form_ = nullptr;
  DestroyComponents();
}

void TApplication::Initialize(HINSTANCE instance) {
  instance_ = instance;
  // The shell's folder browser wants COM on the thread that shows it.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A truncated path returns the full buffer size, so only a smaller result is complete.
    // Otherwise the buffer doubles, from 260 to 520 characters and on.
    if (size < path.size()) {
      path.resize(size);
      break;
    }
    path.resize(path.size() * 2);
  }
  title_ = ApplicationTitle(Utf8FromWide(path));
}

void TApplication::Run() {
  if (main_form_ != nullptr) main_form_->Show();
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on failure; both end the loop.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void TApplication::Terminate() { ::PostQuitMessage(0); }

void TApplication::ShowException(const std::exception& error) {
  ::MessageBoxW(nullptr, WideFromUtf8(ErrorBoxText(error.what())).c_str(),
                WideFromUtf8(title_).c_str(), MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HCURSOR cursor, HICON icon) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  if (::GetClassInfoExW(instance, name, &window_class)) return;
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = cursor;
  window_class.hIcon = icon;
  // A class background given as a system colour must be the colour's index plus one.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = name;
  ::RegisterClassExW(&window_class);
}

int ScreenDpi() {
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

std::string ParamStr(int index) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::string argument;
  // The strings live in the one block that LocalFree releases below, so the argument is converted
  // to its own string first.
  if (arguments != nullptr && index >= 0 && index < count)
    argument = Utf8FromWide(arguments[index]);
  ::LocalFree(arguments);
  return argument;
}

}  // namespace emldatefix::win32
