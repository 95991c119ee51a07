/*
 * Keeps the one installed set of texts and the listeners of the notice, each in a function-local
 * static built on first use. Installing starts from a fresh English set and moves the caller's
 * non-empty functions over it, so nothing carries over from a set installed earlier. It runs no
 * listener: the notice is a separate call. A subscription holds only an id into the listener map.
 */
#include "app/widgets/kit_texts.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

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
    // Later setKitTexts calls assign to this same object, so a held reference reads the new texts.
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

namespace {

struct TextsListeners {
    // Ids start at 1 because 0 marks a handle that holds no listener.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> byId;
};

TextsListeners& textsListeners() {
    static TextsListeners listeners;
    return listeners;
}

}  // namespace

TextsChangedSubscription& TextsChangedSubscription::operator=(
    TextsChangedSubscription&& other) noexcept {
    if (this != &other) {
        // The listener held so far goes first: overwriting its id would leave it registered with
        // no handle to remove it.
        close();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void TextsChangedSubscription::close() {
    if (id_ != 0) {
        textsListeners().byId.erase(id_);
        id_ = 0;
    }
}

TextsChangedSubscription onTextsChanged(std::function<void()> listener) {
    TextsListeners& listeners = textsListeners();
    const std::uint64_t id = listeners.nextId++;
    listeners.byId.emplace(id, std::make_shared<std::function<void()>>(std::move(listener)));
    return TextsChangedSubscription(id);
}

void notifyTextsChanged() {
    // Listeners may add or remove entries, which could invalidate an iterator into the map, so the
    // calls run over copied ids. The map sorts by id, which gives the order added.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, listener] : textsListeners().byId) {
        ids.push_back(id);
    }
    for (std::uint64_t id : ids) {
        auto& byId = textsListeners().byId;
        auto found = byId.find(id);
        if (found == byId.end()) {
            continue;
        }
        // Kept alive while it runs, should it remove itself.
        std::shared_ptr<std::function<void()>> listener = found->second;
        (*listener)();
    }
}

}  // namespace vostrel::widgets
