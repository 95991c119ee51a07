#pragma once
// The few texts the UI kit's own dialogs and editors show (button labels, field errors), and the
// one notice that every text may read differently now ("texts changed"). The application installs
// its localised texts once at start; until then, and in tests, the English texts stand. It sends
// the notice whenever the interface language changes; widgets that show texts they read once
// (a scaffold's title, the dashboard's cards) read them again on it. Main thread only.

#include <cstdint>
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

// A listener of the "texts changed" notice, removed when this handle goes (or on close()).
class TextsChangedSubscription {
  public:
    TextsChangedSubscription() = default;
    explicit TextsChangedSubscription(std::uint64_t id) : id_(id) {}
    ~TextsChangedSubscription() { close(); }
    TextsChangedSubscription(TextsChangedSubscription&& other) noexcept : id_(other.id_) {
        other.id_ = 0;
    }
    TextsChangedSubscription& operator=(TextsChangedSubscription&& other) noexcept;
    TextsChangedSubscription(const TextsChangedSubscription&) = delete;
    TextsChangedSubscription& operator=(const TextsChangedSubscription&) = delete;
    void close();

  private:
    std::uint64_t id_ = 0;
};

// Adds a listener; listeners run in the order added. [[nodiscard]]: dropping the handle removes
// the listener at once.
[[nodiscard]] TextsChangedSubscription onTextsChanged(std::function<void()> listener);
// Runs every listener present when the notice starts and still present when its turn comes (a
// listener may remove others, or add new ones, which wait for the next notice).
void notifyTextsChanged();

}  // namespace vostrel::widgets
