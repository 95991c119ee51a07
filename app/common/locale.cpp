/*
 * Joins the parts with underscores; a present but empty script or country still adds one.
 */
#include "app/common/locale.h"

namespace vostrel {

std::string Locale::toString() const {
    std::string text = languageCode;
    if (scriptCode) {
        text += "_" + *scriptCode;
    }
    if (countryCode) {
        text += "_" + *countryCode;
    }
    return text;
}

}  // namespace vostrel
