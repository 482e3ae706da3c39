#include "app/webview_window.h"

#include <windows.h>

#include <functional>
#include <utility>

#include "app/webview2.h"
#include "app/webview2_runtime.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/shared_library.h"
#include "core/wide.h"

namespace orv::app {

namespace {

using namespace webview2;

constexpr int kWidth = 1320;
constexpr int kHeight = 880;
constexpr wchar_t kWindowClass[] = L"Orvandelle";
// The view's creation finished (wParam: success) and the window may go on.
constexpr UINT kCreated = WM_APP + 1;

// A completion handler calling `done` once; the runtime holds a reference
// while the work runs.
template <typename Interface, typename Result>
class Completion : public Interface {
 public:
  Completion(const GUID& iid, std::function<void(HRESULT, Result*)> done)
      : iid_(iid), done_(std::move(done)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == iid_) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Result* value) override {
    done_(result, value);
    return S_OK;
  }

 private:
  virtual ~Completion() = default;

  const GUID iid_;
  std::function<void(HRESULT, Result*)> done_;
  ULONG refs_ = 1;
};

// The window and its view, for the window procedure.
struct Window {
  HWND hwnd = nullptr;
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;

  void FitView() {
    if (controller == nullptr) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    controller->put_Bounds(client);
  }
  void Focus() {
    if (controller != nullptr) controller->MoveFocus(kMoveFocusProgrammatic);
  }
  // The view goes first, then its environment.
  void ReleaseView() {
    if (controller != nullptr) {
      controller->Close();
      controller->Release();
      controller = nullptr;
    }
    if (environment != nullptr) {
      environment->Release();
      environment = nullptr;
    }
  }
};

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_SIZE:
      if (window != nullptr) window->FitView();
      return 0;
    case WM_ACTIVATE:
      if (window != nullptr && LOWORD(wparam) != WA_INACTIVE) window->Focus();
      return 0;
    case WM_SETFOCUS:
      if (window != nullptr) window->Focus();
      return 0;
    case WM_DESTROY:
      // The view goes before the window it lives in.
      if (window != nullptr) window->ReleaseView();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

HWND CreateHiddenWindow(Window* window) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int x = work.left + (work.right - work.left - kWidth) / 2;
  int y = work.top + (work.bottom - work.top - kHeight) / 2;
  HWND hwnd = CreateWindowExW(0, kWindowClass, L"Orvandelle", WS_OVERLAPPEDWINDOW, x, y, kWidth,
                              kHeight, nullptr, nullptr, instance, nullptr);
  if (hwnd != nullptr) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  return hwnd;
}

// The icon resource APP at twice each size: 32 pixels for the small icon,
// 64 for the large one. A missing image leaves that icon as it was.
void SetIcons(HWND hwnd) {
  HINSTANCE self = GetModuleHandleW(nullptr);
  for (auto [pixels, kind] : {std::pair{16, ICON_SMALL}, std::pair{32, ICON_BIG}}) {
    HANDLE icon = LoadImageW(self, L"APP", IMAGE_ICON, 2 * pixels, 2 * pixels, 0);
    if (icon != nullptr) SendMessageW(hwnd, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
  }
}

// Starts creating an environment whose browser data lives in the folder
// given; the handler is called on this thread's message loop.
using EnvironmentHandler = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using EnvironmentStarter = std::function<HRESULT(PCWSTR data_folder, EnvironmentHandler*)>;

// The loader WebView2Loader.dll in `loader_dir`; empty when it is not there.
EnvironmentStarter LoaderStarter(const std::string& loader_dir) {
  Result<SharedLibrary> loader = SharedLibrary::Open(fs::Join(loader_dir, "WebView2Loader.dll"));
  if (!loader.ok()) return {};
  CreateEnvironmentFunction create;
  loader->Find(kCreateEnvironmentName, create);
  if (!loader->status().ok()) {
    log::Printf("{}", loader->status().message());
    return {};
  }
  log::Printf("WebView2 über WebView2Loader.dll");
  return [create](PCWSTR data_folder, EnvironmentHandler* handler) {
    return create(nullptr, data_folder, nullptr, handler);
  };
}

// The client library of the newest runtime install recorded in
// `registries`; empty when there is none or it cannot be used.
EnvironmentStarter ClientStarter(const std::vector<RuntimeRegistry>& registries) {
  std::string client_path = FindRuntimeClient(registries);
  if (client_path.empty()) {
    log::Printf("Keine installierte WebView2-Laufzeit gefunden");
    return {};
  }
  Result<SharedLibrary> client = SharedLibrary::Open(client_path);
  CreateEnvironmentInternalFunction create = nullptr;
  if (client.ok()) client->Find(kCreateEnvironmentInternalName, create);
  if (create == nullptr) {
    log::Printf("WebView2-Laufzeit nicht nutzbar: {}",
                client.ok() ? client->status().message() : client.error().message());
    return {};
  }
  log::Printf("WebView2 ohne WebView2Loader.dll über die installierte Laufzeit {}", client_path);
  return [create](PCWSTR data_folder, EnvironmentHandler* handler) {
    return create(TRUE, kRuntimeInstalled, data_folder, nullptr, handler);
  };
}

// Starts creating the environment and then the view; the window receives
// kCreated when both are done or one failed.
HRESULT StartCreating(const EnvironmentStarter& start, const std::string& data_folder,
                      Window* window) {
  auto* on_environment = new Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                       ICoreWebView2Environment>(
      kIIDEnvironmentCompletedHandler, [window](HRESULT result, ICoreWebView2Environment* env) {
        if (FAILED(result) || env == nullptr) {
          PostMessageW(window->hwnd, kCreated, FALSE, 0);
          return;
        }
        env->AddRef();
        window->environment = env;
        auto* on_controller =
            new Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                           ICoreWebView2Controller>(
                kIIDControllerCompletedHandler,
                [window](HRESULT result, ICoreWebView2Controller* controller) {
                  if (SUCCEEDED(result) && controller != nullptr) {
                    controller->AddRef();
                    window->controller = controller;
                  }
                  PostMessageW(window->hwnd, kCreated, window->controller != nullptr, 0);
                });
        if (FAILED(env->CreateCoreWebView2Controller(window->hwnd, on_controller))) {
          PostMessageW(window->hwnd, kCreated, FALSE, 0);
        }
        on_controller->Release();
      });
  HRESULT started = start(Wide(data_folder).c_str(), on_environment);
  on_environment->Release();
  return started;
}

// Runs the message loop until the view is created (true) or has failed.
bool WaitUntilCreated(Window& window) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == window.hwnd && msg.message == kCreated) return msg.wParam != 0;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return false;
}

void Show(Window& window, const std::string& url) {
  ICoreWebView2* view = nullptr;
  if (SUCCEEDED(window.controller->get_CoreWebView2(&view)) && view != nullptr) {
    ICoreWebView2Settings* settings = nullptr;
    if (SUCCEEDED(view->get_Settings(&settings)) && settings != nullptr) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->Release();
    }
    view->Navigate(Wide(url).c_str());
    view->Release();
  }
  SetIcons(window.hwnd);
  SetWindowPos(window.hwnd, nullptr, 0, 0, kWidth, kHeight, SWP_NOMOVE | SWP_NOZORDER);
  ShowWindow(window.hwnd, SW_SHOW);
  UpdateWindow(window.hwnd);
  window.FitView();
  window.Focus();
}

}  // namespace

bool ShowWebViewWindow(const std::string& url, const std::string& data_folder,
                       const WebViewRuntime& runtime, std::stop_token stop) {
  // The loader first, as documented; the library it would use second.
  EnvironmentStarter start = LoaderStarter(runtime.loader_dir);
  if (!start) start = ClientStarter(runtime.registries);
  if (!start) return false;

  // The view lives in a single-threaded apartment on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Window window;
  window.hwnd = CreateHiddenWindow(&window);
  bool shown = false;
  if (window.hwnd != nullptr) {
    HRESULT started = StartCreating(start, data_folder, &window);
    if (FAILED(started)) {
      log::Printf("WebView2 startet nicht (0x{:08x})", static_cast<unsigned>(started));
    } else if (!WaitUntilCreated(window)) {
      log::Printf("WebView2-Ansicht kann nicht angelegt werden");
    } else {
      shown = true;
      Show(window, url);
      HWND hwnd = window.hwnd;
      std::stop_callback close(stop, [hwnd] { PostMessageW(hwnd, WM_CLOSE, 0, 0); });
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  window.ReleaseView();
  if (window.hwnd != nullptr && IsWindow(window.hwnd)) {
    DestroyWindow(window.hwnd);
    // Its quit message would end the next message box at once.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return shown;
}

}  // namespace orv::app
