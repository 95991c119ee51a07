#pragma once
// The window system's controls as a script (app/manager/window_manager.h): each request is
// recorded in `calls` ("maximize", "unmaximize", "minimize", "above", "not above") and, while
// `obeys` holds, the window does what it was told; with `obeys` cleared it stays as it was, as a
// window system that refuses. Header only; main thread.

#include <optional>
#include <string>
#include <vector>

#include "app/manager/window_manager.h"

namespace vostrel::fakes {

class ScriptedWindow final : public WindowControls {
  public:
    std::optional<Point> position() override { return at; }
    std::optional<Size> size() override { return extent; }
    std::optional<bool> isMaximized() override {
        ++maximizedQueries;
        return maximized;
    }
    void maximize() override {
        calls.push_back("maximize");
        if (obeys) {
            maximized = true;
        }
    }
    void unmaximize() override {
        calls.push_back("unmaximize");
        if (obeys) {
            maximized = false;
        }
    }
    void minimize() override { calls.push_back("minimize"); }
    bool isAlwaysOnTop() override { return above; }
    void setAlwaysOnTop(bool value) override {
        calls.push_back(value ? "above" : "not above");
        if (obeys) {
            above = value;
        }
    }

    std::optional<Point> at = Point{10, 20};
    std::optional<Size> extent = Size{450, 720};
    // None: the window system gives no answer.
    std::optional<bool> maximized = false;
    bool above = false;
    bool obeys = true;
    int maximizedQueries = 0;
    std::vector<std::string> calls;
};

}  // namespace vostrel::fakes
