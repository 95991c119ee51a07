#include "app/widgets/sheet_geometry.h"

#include <algorithm>
#include <cmath>

namespace vostrel::widgets {

namespace {

double finiteOrZero(double value) {
    return std::isfinite(value) ? value : 0;
}

}  // namespace

std::string sheetTypeName(SheetType type) {
    switch (type) {
        case SheetType::page:
            return "SheetType.page";
        case SheetType::bottomSheet:
            return "SheetType.bottomSheet";
        case SheetType::sideSheet:
            return "SheetType.sideSheet";
    }
    return "SheetType.page";
}

DialogContentBox dialogContentBox(double viewWidth, double viewHeight) {
    const double width = finiteOrZero(viewWidth);
    const double height = finiteOrZero(viewHeight);
    return {std::clamp(width - 40, 0.0, 300.0), std::clamp(height - 40, 0.0, 500.0)};
}

double sheetMaxHeight(double viewHeight, bool isScrollControlled) {
    const double height = std::max(0.0, finiteOrZero(viewHeight));
    return isScrollControlled ? height : height / 2;
}

bool sheetDismissedOnRelease(double height, double dragged, double velocity) {
    height = finiteOrZero(height);
    dragged = finiteOrZero(dragged);
    velocity = finiteOrZero(velocity);
    if (velocity < -kSheetFlingVelocity) {
        return false;
    }
    if (velocity > kSheetFlingVelocity) {
        return true;
    }
    if (!(height > 0)) {
        return dragged > 0;
    }
    return dragged > height / 3;
}

}  // namespace vostrel::widgets
