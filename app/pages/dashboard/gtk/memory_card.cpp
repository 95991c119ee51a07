// The memory card: the client's and the core's memory, read every 2 s while the dashboard is
// current and the window in front; a tap asks the core to collect its garbage.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/ports/screen_ports.h"
#include "app/providers/app.h"
#include "app/providers/state.h"
#include "platform/async/lifeline.h"
#include "platform/async/timer.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

// The kernel counts statm in pages, so the page size goes along to turn them into bytes: 5000
// pages of 4096 bytes are 20,480,000 bytes.
std::int64_t dashClientResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::stringstream text;
    text << statm.rdbuf();
    return residentBytesFromStatm(text.str(), static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE)));
}

// Polls in a loop: sync() starts it, update() schedules a reading, readMemory() stores and shows
// the sum and then arms the timer that calls update() again. Each round carries the generation it
// was started with, so a round left over from before a stop can be told from the current one.
class DashMemoryCard : public Gtk::Box {
  public:
    explicit DashMemoryCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_memory");
        value_ = dashValueLabel("dashboard_memory_value");
        dashSteadyFigures(*value_, 10);
        body_.pack_start(*value_, Gtk::PACK_SHRINK);
        pack_start(*dashStatusCard(dashTexts().memoryInfo(), body_,
                                   [this] { deps_.ports.requestCoreGc(); }),
                   Gtk::PACK_SHRINK);
        // Shows the last stored reading at once, so a card made anew need not wait for its first
        // poll; with nothing stored it shows 0.
        showReading();
        // Both listeners ignore the values they are handed: sync() reads both providers afresh, so
        // it does not matter which of them changed.
        foreground_ = deps_.ref.listen(providers::isForegroundProvider,
                                       [this](const std::optional<bool>&, const bool&) { sync(); });
        page_ = deps_.ref.listen(
            providers::isCurrentPageProvider(PageLabel::dashboard),
            [this](const std::optional<bool>&, const bool&) { sync(); }, true);
    }
    ~DashMemoryCard() override {
        // Guarded callbacks and a reading still waiting for the core look at the lifeline, and
        // must find it revoked before they touch the card.
        lifeline_.revoke();
        poll_.dispose();
        timer_.cancel();
    }

  private:
    void sync() {
        const bool current = deps_.ref.read(providers::isCurrentPageProvider(PageLabel::dashboard));
        switch (poll_.sync(current, deps_.ref.read(providers::isForegroundProvider))) {
            case MemoryPoll::Change::start:
                update(poll_.generation());
                break;
            case MemoryPoll::Change::stop:
                // Only the timer is cancelled here. A reading already waiting for the core cannot
                // be called back and is left to the checks in readMemory().
                timer_.cancel();
                break;
            case MemoryPoll::Change::none:
                break;
        }
    }

    void update(std::uint64_t generation) {
        // The generation is checked again when the guarded call runs, as the poll may have changed
        // between scheduling and the next frame.
        auto read = lifeline_.guard([this, generation] {
            if (poll_.accepts(generation)) {
                async::spawn(readMemory(this, lifeline_.watch(), generation));
            }
        });
        if (deps_.afterNextFrame) {
            deps_.afterNextFrame(read);
        } else {
            read();
        }
    }

    // Static, with `self` and the watch passed apart: the card may be destroyed during the wait,
    // and the watch in the coroutine's frame can still be asked then.
    static async::Future<void> readMemory(DashMemoryCard* self, async::LifeWatch life,
                                          std::uint64_t generation) {
        const std::int64_t client = dashClientResidentBytes();
        std::int64_t core = 0;
        try {
            async::Future<std::int64_t> asking = self->deps_.ports.coreMemory();
            core = co_await asking;
        } catch (...) {
            // A reply that is not a whole number counts the core's share as 0; polling goes on.
            core = 0;
        }
        // The order matters: `self` may be read only after the watch has said that the card is
        // alive.
        if (!life.alive() || !self->poll_.accepts(generation)) {
            co_return;
        }
        ++self->readings_;
        // Stored before showReading(), which reads the provider and not this sum. A negative core
        // value counts as 0: a client at 50,000,000 bytes and a core at -1 give 50,000,000.
        self->deps_.ref.read(providers::memoryReadingProvider.notifier())
            .set(client + std::max<std::int64_t>(core, 0));
        self->showReading();
        // Armed only after a reading is done, so a slow core delays the next round instead of
        // piling up requests; the period is 2 s plus the time the reading takes.
        self->timer_ = async::Timer::oneShot(
            std::chrono::seconds(2),
            self->lifeline_.guard([self, generation] { self->update(generation); }));
    }

    void showReading() {
        const TrafficValue value(deps_.ref.read(providers::memoryReadingProvider).value_or(0));
        value_->set_text(trafficText(dashTexts(), value, "  "));
    }

  public:
    // Readings shown by this card (tests count the poll with it).
    int readings() const { return readings_; }

  private:
    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    ThemedLabel* value_ = nullptr;
    MemoryPoll poll_;
    async::Timer timer_;
    async::Lifeline lifeline_;
    reactive::Subscription foreground_;
    reactive::Subscription page_;
    int readings_ = 0;
};

}  // namespace

Gtk::Widget* buildMemoryCard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashMemoryCard>(deps);
}

}  // namespace vostrel::pages
