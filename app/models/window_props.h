#pragma once
// The window's last size and position (`WindowProps`, the `windowProps` of the configuration). A
// move replaces the position and keeps the size, a resize the other way round; start-up restores
// only the position, and only when it lies on a display.
//
// An immutable value (record.h): copy and assign to change, share freely between threads.

#include <optional>

#include "app/models/record.h"

namespace vostrel {

struct WindowProps {
    double width = 450;
    double height = 650;
    std::optional<double> top{};
    std::optional<double> left{};

    VOSTREL_RECORD(WindowProps)
    static constexpr auto fields() {
        return std::tuple{
            field("width", &WindowProps::width),
            field("height", &WindowProps::height),
            field("top", &WindowProps::top),
            field("left", &WindowProps::left),
        };
    }
};

}  // namespace vostrel
