/*
 * Stands in for the desktop shell without a display. Windows keep geometry and state fields that
 * tests set directly and can make named operations fail. They append each successful operation to
 * a log owned by FakeApp, so window and app actions interleave in one ordered record. FakeApp
 * creates "main" on construction, opens more windows unless a label repeats, runs posted tasks at
 * once and can refuse the tray icon.
 */
#pragma once

// The desktop shell as the program's own code sees it, without a display: windows that remember
// their geometry and every operation done to them in one shared log, and an application that
// records events, exit requests and the tray icon it was given.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace vellumark::testing {

class FakeWindow : public platform::Window {
 public:
  // The log is held by reference to the owning FakeApp's vector, so it must outlive the window.
  FakeWindow(std::string label, std::vector<std::string>& log)
      : label_(std::move(label)), log_(log) {}

  // Physical geometry as the window reports it.
  platform::PhysicalPosition position{0, 0};
  platform::PhysicalSize size{1100, 750};
  double scale = 1.0;
  bool maximized = false;
  bool visible = false;
  bool minimized = false;
  std::string title;
  std::optional<Image> icon;
  // Operations named here fail with the shell's text ("outer_position", "show", …).
  std::set<std::string> failing;

  const std::string& label() const override { return label_; }
  Status show() override {
    return act("show", [&] { visible = true; });
  }
  Status hide() override {
    return act("hide", [&] { visible = false; });
  }
  Status minimize() override {
    return act("minimize", [&] { minimized = true; });
  }
  Status unminimize() override {
    return act("unminimize", [&] { minimized = false; });
  }
  Status maximize() override {
    return act("maximize", [&] { maximized = true; });
  }
  Status unmaximize() override {
    return act("unmaximize", [&] { maximized = false; });
  }
  Status set_focus() override {
    return act("set_focus", [] {});
  }
  Status start_drag() override {
    return act("start_drag", [] {});
  }
  Result<bool> is_maximized() override {
    if (failing.contains("is_maximized")) return error("is_maximized failed");
    return maximized;
  }
  Result<platform::PhysicalPosition> outer_position() override {
    if (failing.contains("outer_position")) return error("outer_position failed");
    return position;
  }
  Result<platform::PhysicalSize> inner_size() override {
    if (failing.contains("inner_size")) return error("inner_size failed");
    return size;
  }
  Result<double> scale_factor() override {
    if (failing.contains("scale_factor")) return error("scale_factor failed");
    return scale;
  }
  // Takes logical units and stores physical ones: with scale 1.5, set_size(800, 600) logs
  // "set_size 800x600" and stores 1200x900, truncating fractions.
  Status set_size(double w, double h) override {
    return act("set_size " + number(w) + "x" + number(h), [&] {
      size = {static_cast<uint32_t>(w * scale), static_cast<uint32_t>(h * scale)};
    });
  }
  Status set_position(double x, double y) override {
    return act("set_position " + number(x) + "," + number(y), [&] {
      position = {static_cast<int32_t>(x * scale), static_cast<int32_t>(y * scale)};
    });
  }
  Status set_title(std::string_view t) override {
    return act("set_title", [&] { title = std::string(t); });
  }
  Status set_icon(const Image& image) override {
    return act("set_icon", [&] { icon = image; });
  }

 private:
  // Truncates toward zero for the log, so 10.9 is written as 10.
  static std::string number(double v) { return std::to_string(static_cast<long long>(v)); }
  template <class F>
  Status act(const std::string& what, F&& effect) {
    // With no space, find returns npos and substr takes the whole text.
    const std::string name = what.substr(0, what.find(' '));
    if (failing.contains(name)) return error(name + " failed");
    // On success the effect runs first, then the log entry; a failure does neither.
    effect();
    log_.push_back(label_ + ": " + what);
    return {};
  }

  std::string label_;
  std::vector<std::string>& log_;
};

class FakeApp : public platform::App {
 public:
  FakeApp() { add_window("main"); }

  // Everything done, in order: window operations ("main: show"), "emit …", "exit N", "tray".
  std::vector<std::string> log;
  // unique_ptr keeps each window at a fixed address, so references from add_window and main()
  // survive later additions.
  std::vector<std::unique_ptr<FakeWindow>> windows;
  std::vector<WindowSpec> created;
  std::optional<platform::TrayIconSpec> tray;
  std::optional<std::string> tray_failure;

  FakeWindow& main() { return *windows.front(); }
  FakeWindow& add_window(const std::string& label) {
    windows.push_back(std::make_unique<FakeWindow>(label, log));
    return *windows.back();
  }
  // Drops the first window, so main() then returns whichever was added next.
  void remove_main() { windows.erase(windows.begin()); }

  platform::Window* window(std::string_view label) override {
    for (auto& w : windows)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  size_t window_count() override { return windows.size(); }
  Result<platform::Window*> create_window(const WindowSpec& spec) override {
    // A repeated label is refused with nothing recorded; otherwise "create <label>" is logged
    // before anything done to the new window.
    if (window(spec.label)) return error("a window with label `" + spec.label + "` already exists");
    created.push_back(spec);
    log.push_back("create " + spec.label);
    return static_cast<platform::Window*>(&add_window(spec.label));
  }
  void emit(std::string_view event) override { log.push_back("emit " + std::string(event)); }
  void exit(int code) override { log.push_back("exit " + std::to_string(code)); }
  // Runs the task at once on the caller's thread, so posted work finishes before the posting call
  // returns.
  void post(std::function<void()> task) override { task(); }
  Status add_tray_icon(platform::TrayIconSpec spec) override {
    // A set tray_failure refuses the icon without storing or logging it.
    if (tray_failure) return error(*tray_failure);
    tray = std::move(spec);
    log.push_back("tray");
    return {};
  }
};

}  // namespace vellumark::testing
