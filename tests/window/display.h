// A virtual X display (Xvfb) of a test's own, and what a test does on it the
// way a user would: find a window, look at it, click, close it.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"

namespace orv::testing {

struct WindowInfo {
  Window id = 0;
  int x = 0, y = 0;  // position on the screen
  int width = 0, height = 0;
};

class VirtualDisplay {
 public:
  // Starts Xvfb on a free display number with a 1400 × 1000 screen.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ok() const { return x_ != nullptr; }
  // The value for DISPLAY, e.g. ":7".
  const std::string& name() const { return name_; }

  // The shown top-level windows whose title is `title`, waiting up to
  // `timeout` for at least one.
  std::optional<WindowInfo> WaitForWindow(const std::string& title,
                                          std::chrono::milliseconds timeout);
  // Waits up to `timeout` until `window` carries `title`; true if it does.
  bool WaitForTitle(Window window, const std::string& title, std::chrono::milliseconds timeout);
  std::string Title(Window window);
  // How many top-level windows are shown.
  int ShownWindows();
  // The tallest shown top-level window apart from `window` (a menu, say).
  std::optional<WindowInfo> Other(const WindowInfo& window);
  // WM_CLASS as "name/class".
  std::string Class(Window window);
  bool HasIcon(Window window);

  // A click at (x, y) inside `window` through the XTEST extension; button 1
  // is the left, 3 the right one.
  void Click(const WindowInfo& window, int x, int y, unsigned int button = 1);
  // Asks the window to close, as the close button of a desktop does.
  void Close(const WindowInfo& window);
  // How many distinct colours the window shows (1 while it is empty), or 0
  // when it could not be read; with a path, the content is saved there as
  // PNG too.
  int Screenshot(const WindowInfo& window, const std::string& png_path = "");
  // Waits up to `timeout` until the window shows at least `colours` colours,
  // then a moment more for the painting to settle; true if it did.
  bool WaitForContent(const WindowInfo& window, int colours, std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<Process> server_;
  std::string name_;
  Display* x_ = nullptr;
};

}  // namespace orv::testing
