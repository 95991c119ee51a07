#pragma once
// The three records of the line protocol with the core: Action (one request of the client),
// ActionResult (one reply of the core, which also carries the core's pushed events) and
// AppMessage (one event, the data of an ActionResult whose method is `message`).
//
// The protocol records reject what they do not know: a reply's method and an event's type are
// read in the strict required mode, a reply's code in the strict optional mode (0 or -1 only).
// `data` is held as it was given or read, whatever JSON value it is, and compared deeply.
//
// Immutable values; safe to share between threads.

#include <optional>
#include <string>
#include <tuple>

#include "app/models/record.h"
#include "app/models/result.h"

namespace vostrel {

// One request. Written only; `data` is a JSON text (the encoded parameter record), a plain
// argument text, or null when the request takes none.
struct Action {
    ActionMethod method{};
    AnyValue data{};
    std::string id{};

    VOSTREL_RECORD(Action)
    static constexpr auto fields() {
        return std::tuple{
            field("method", &Action::method).required(),
            field("data", &Action::data),
            field("id", &Action::id).required(),
        };
    }
};

// One reply, or a pushed event when `method` is `message` (then `data` is an AppMessage object
// and `id` answers no request).
struct ActionResult {
    ActionMethod method{};
    AnyValue data{};
    std::optional<std::string> id{};
    ResultType code = ResultType::success;

    VOSTREL_RECORD(ActionResult)
    static constexpr auto fields() {
        return std::tuple{
            field("method", &ActionResult::method).required(),
            field("data", &ActionResult::data),
            field("id", &ActionResult::id),
            field("code", &ActionResult::code),
        };
    }
};

// One pushed event; the payload's kind depends on `type` and is checked by the event hub.
struct AppMessage {
    AppMessageType type{};
    AnyValue data{};

    VOSTREL_RECORD(AppMessage)
    static constexpr auto fields() {
        return std::tuple{
            field("type", &AppMessage::type).required(),
            field("data", &AppMessage::data),
        };
    }
};

struct ActionResultExt {
    // A successful reply gives a success with the reply's data (none when the data is null); any
    // other gives an error whose message is the data when it is a text, else the data's text form
    // ("null" when there is none). Never fails.
    static Result<AnyValue> toResult(const ActionResult& result);
};

}  // namespace vostrel
