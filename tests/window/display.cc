#include "window/display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <set>
#include <thread>
#include <vector>

namespace orv::testing {

namespace {

using namespace std::chrono_literals;

std::string Property(Display* x, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1 << 20, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    value.assign(reinterpret_cast<char*>(data), count * (format / 8));
  }
  if (data != nullptr) XFree(data);
  return value;
}

// The viewable children of the root window.
std::vector<Window> TopLevels(Display* x) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  std::vector<Window> shown;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n) == 0) return shown;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable) {
      shown.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return shown;
}

// Windows come and go while a test looks at them; a request about one that
// has just gone is not a failure.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

VirtualDisplay::VirtualDisplay() {
  XSetErrorHandler(IgnoreErrors);
  server_ = std::make_unique<Process>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1400x1000x24",
                               "-nolisten", "tcp"},
      std::map<std::string, std::string>{}, "/dev/null");
  std::optional<std::string> number = server_->ReadLine(20s);
  if (!number || number->empty()) return;
  name_ = ":" + *number;
  x_ = XOpenDisplay(name_.c_str());
}

VirtualDisplay::~VirtualDisplay() {
  if (x_ != nullptr) XCloseDisplay(x_);
  server_->Kill();
}

std::optional<WindowInfo> VirtualDisplay::WaitForWindow(const std::string& title,
                                                        std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (Window w : TopLevels(x_)) {
      if (Title(w) != title) continue;
      XWindowAttributes a;
      XGetWindowAttributes(x_, w, &a);
      WindowInfo info{w, 0, 0, a.width, a.height};
      Window child;
      XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &info.x, &info.y, &child);
      return info;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool VirtualDisplay::WaitForTitle(Window window, const std::string& title,
                                  std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Title(window) != title) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string VirtualDisplay::Title(Window window) {
  std::string title =
      Property(x_, window, "_NET_WM_NAME", XInternAtom(x_, "UTF8_STRING", False));
  return title.empty() ? Property(x_, window, "WM_NAME", XA_STRING) : title;
}

int VirtualDisplay::ShownWindows() { return static_cast<int>(TopLevels(x_).size()); }

std::optional<WindowInfo> VirtualDisplay::Other(const WindowInfo& window) {
  std::optional<WindowInfo> tallest;
  for (Window w : TopLevels(x_)) {
    XWindowAttributes a;
    if (w == window.id || !XGetWindowAttributes(x_, w, &a)) continue;
    if (!tallest || a.height > tallest->height) tallest = WindowInfo{w, a.x, a.y, a.width, a.height};
  }
  return tallest;
}

std::string VirtualDisplay::Class(Window window) {
  std::string value = Property(x_, window, "WM_CLASS", XA_STRING);  // "name\0class\0"
  size_t nul = value.find('\0');
  if (nul == std::string::npos) return value;
  return value.substr(0, nul) + "/" + value.substr(nul + 1, value.find('\0', nul + 1) - nul - 1);
}

bool VirtualDisplay::HasIcon(Window window) {
  return !Property(x_, window, "_NET_WM_ICON", XA_CARDINAL).empty();
}

void VirtualDisplay::Click(const WindowInfo& window, int x, int y, unsigned int button) {
  XTestFakeMotionEvent(x_, -1, window.x + x, window.y + y, CurrentTime);
  XTestFakeButtonEvent(x_, button, True, 20);
  XTestFakeButtonEvent(x_, button, False, 40);
  XFlush(x_);
}

void VirtualDisplay::Close(const WindowInfo& window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window.id;
  e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_, window.id, False, NoEventMask, &e);
  XFlush(x_);
}

int VirtualDisplay::Screenshot(const WindowInfo& window, const std::string& png_path) {
  XImage* image = XGetImage(x_, window.id, 0, 0, window.width, window.height, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, window.width, window.height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::set<unsigned long> colours;
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);  // 24-bit TrueColor: 0xRRGGBB
      colours.insert(p);
      guchar* out = pixels + y * stride + x * 3;
      out[0] = (p >> 16) & 0xff;
      out[1] = (p >> 8) & 0xff;
      out[2] = p & 0xff;
    }
  }
  XDestroyImage(image);
  bool saved =
      png_path.empty() || gdk_pixbuf_save(pixbuf, png_path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved ? static_cast<int>(colours.size()) : 0;
}

bool VirtualDisplay::WaitForContent(const WindowInfo& window, int colours,
                                    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Screenshot(window) < colours) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1s);
  return true;
}

}  // namespace orv::testing
