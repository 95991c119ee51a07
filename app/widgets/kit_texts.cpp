#include "app/widgets/kit_texts.h"

#include <utility>

namespace vostrel::widgets {

namespace {

KitTexts english() {
    KitTexts texts;
    texts.reset = [] { return std::string("Reset"); };
    texts.submit = [] { return std::string("Submit"); };
    texts.confirm = [] { return std::string("Confirm"); };
    texts.emptyTip = [](const std::string& label) { return label + " cannot be empty"; };
    texts.existsTip = [](const std::string& label) {
        return "Current " + label + " already exists";
    };
    texts.noData = [] { return std::string("No data"); };
    texts.key = [] { return std::string("Key"); };
    texts.value = [] { return std::string("Value"); };
    return texts;
}

KitTexts& installed() {
    static KitTexts texts = english();
    return texts;
}

template <class F>
void keep(F& into, F& given) {
    if (given) {
        into = std::move(given);
    }
}

}  // namespace

const KitTexts& kitTexts() {
    return installed();
}

void setKitTexts(KitTexts texts) {
    KitTexts merged = english();
    keep(merged.reset, texts.reset);
    keep(merged.submit, texts.submit);
    keep(merged.confirm, texts.confirm);
    keep(merged.emptyTip, texts.emptyTip);
    keep(merged.existsTip, texts.existsTip);
    keep(merged.noData, texts.noData);
    keep(merged.key, texts.key);
    keep(merged.value, texts.value);
    installed() = std::move(merged);
}

}  // namespace vostrel::widgets
