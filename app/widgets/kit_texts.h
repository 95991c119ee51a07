#pragma once
// The few texts the UI kit's own dialogs and editors show (button labels, field errors). The
// application installs its localised texts once at start; until then, and in tests, the English
// texts stand. Main thread only.

#include <functional>
#include <string>

namespace vostrel::widgets {

struct KitTexts {
    std::function<std::string()> reset;
    std::function<std::string()> submit;
    std::function<std::string()> confirm;
    // "<label> cannot be empty", "Current <label> already exists".
    std::function<std::string(const std::string& label)> emptyTip;
    std::function<std::string(const std::string& label)> existsTip;
    std::function<std::string()> noData;
    std::function<std::string()> key;
    std::function<std::string()> value;
};

// The installed texts; a text left empty in the installed set falls back to English.
const KitTexts& kitTexts();
void setKitTexts(KitTexts texts);

}  // namespace vostrel::widgets
