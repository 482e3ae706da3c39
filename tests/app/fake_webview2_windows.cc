// A stand-in for the WebView2 Runtime, for the tests of the program's
// window, built twice: as the loader WebView2Loader.dll and as the installed
// runtime's client library EmbeddedBrowserWebView.dll. Through either entry
// point it creates an environment and a view at once and writes every call
// the program makes to the file named by ORV_FAKE_WEBVIEW2_LOG, one line each.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/webview2.h"

namespace {

using namespace orv::app::webview2;

void Note(const std::string& line) {
  wchar_t path[MAX_PATH];
  if (GetEnvironmentVariableW(L"ORV_FAKE_WEBVIEW2_LOG", path, MAX_PATH) == 0) return;
  if (FILE* f = _wfopen(path, L"ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

// Reference counting for the stand-ins; they live as long as the process.
template <typename Interface>
struct Object : Interface {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

#define UNUSED_METHOD(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

struct Settings : Object<ICoreWebView2Settings> {
  UNUSED_METHOD(get_IsScriptEnabled, BOOL*)
  UNUSED_METHOD(put_IsScriptEnabled, BOOL)
  UNUSED_METHOD(get_IsWebMessageEnabled, BOOL*)
  UNUSED_METHOD(put_IsWebMessageEnabled, BOOL)
  UNUSED_METHOD(get_AreDefaultScriptDialogsEnabled, BOOL*)
  UNUSED_METHOD(put_AreDefaultScriptDialogsEnabled, BOOL)
  UNUSED_METHOD(get_IsStatusBarEnabled, BOOL*)
  UNUSED_METHOD(put_IsStatusBarEnabled, BOOL)
  UNUSED_METHOD(get_AreDevToolsEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    Note("devtools " + std::to_string(enabled));
    return S_OK;
  }
} settings;

struct View : Object<ICoreWebView2> {
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = &settings;
    return S_OK;
  }
  UNUSED_METHOD(get_Source, LPWSTR*)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    Note("navigate " + Utf8(uri));
    return S_OK;
  }
} view;

struct Controller : Object<ICoreWebView2Controller> {
  HWND parent = nullptr;
  UNUSED_METHOD(get_IsVisible, BOOL*)
  UNUSED_METHOD(put_IsVisible, BOOL)
  UNUSED_METHOD(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  UNUSED_METHOD(get_ZoomFactor, double*)
  UNUSED_METHOD(put_ZoomFactor, double)
  UNUSED_METHOD(add_ZoomFactorChanged, void*, void*)
  UNUSED_METHOD(remove_ZoomFactorChanged, INT64)
  UNUSED_METHOD(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override {
    if (reason == kMoveFocusProgrammatic) Note("focus");
    return S_OK;
  }
  UNUSED_METHOD(add_MoveFocusRequested, void*, void*)
  UNUSED_METHOD(remove_MoveFocusRequested, INT64)
  UNUSED_METHOD(add_GotFocus, void*, void*)
  UNUSED_METHOD(remove_GotFocus, INT64)
  UNUSED_METHOD(add_LostFocus, void*, void*)
  UNUSED_METHOD(remove_LostFocus, INT64)
  UNUSED_METHOD(add_AcceleratorKeyPressed, void*, void*)
  UNUSED_METHOD(remove_AcceleratorKeyPressed, INT64)
  UNUSED_METHOD(get_ParentWindow, HWND*)
  UNUSED_METHOD(put_ParentWindow, HWND)
  UNUSED_METHOD(NotifyParentWindowPositionChanged)
  HRESULT STDMETHODCALLTYPE Close() override {
    Note(std::string("close, window still there: ") + (IsWindow(parent) ? "ja" : "nein"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    *out = &view;
    return S_OK;
  }
} controller;

struct Environment : Object<ICoreWebView2Environment> {
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    wchar_t title[64] = {};
    GetWindowTextW(parent, title, 64);
    Note("controller for \"" + Utf8(title) + "\"");
    controller.parent = parent;
    return done->Invoke(S_OK, &controller);
  }
} environment;

// Creates the environment, unless ORV_FAKE_WEBVIEW2_FAIL says to fail the
// call ("call") or to report the failure to the handler ("handler").
HRESULT CreateEnvironment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  wchar_t fail[16] = {};
  GetEnvironmentVariableW(L"ORV_FAKE_WEBVIEW2_FAIL", fail, 16);
  if (std::wstring(fail) == L"call") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (std::wstring(fail) == L"handler") {
    done->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
    return S_OK;
  }
  return done->Invoke(S_OK, &environment);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  Note("environment " + Utf8(user_data_folder));
  return CreateEnvironment(done);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL flag, RuntimeKind runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  Note("runtime environment " + Utf8(user_data_folder) + " (" + std::to_string(flag) + ", " +
       std::to_string(runtime_kind) + ", " + (options == nullptr ? "ohne" : "mit") + " Optionen)");
  return CreateEnvironment(done);
}
