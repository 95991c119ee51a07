/*
 * Turns a core reply into a success or an error by its code alone; a null payload on success
 * leaves the result's data unset.
 */
#include "app/models/core_protocol.h"

#include "app/models/record_impl.h"

namespace vostrel {

Result<AnyValue> ActionResultExt::toResult(const ActionResult& result) {
    if (result.code == ResultType::success) {
        Result<AnyValue> success;
        if (!result.data.isNull()) {
            success.data = result.data;
        }
        return success;
    }
    // Extracted as a plain string, so the message has no JSON quotes.
    if (result.data.isString()) {
        return Result<AnyValue>::error(result.data.json().get<std::string>());
    }
    return Result<AnyValue>::error(result.data.toString());
}

VOSTREL_DEFINE_RECORD(Action)
VOSTREL_DEFINE_RECORD(ActionResult)
VOSTREL_DEFINE_RECORD(AppMessage)

}  // namespace vostrel
