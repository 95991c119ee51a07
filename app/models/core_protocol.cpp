#include "app/models/core_protocol.h"

namespace vostrel {

Result<AnyValue> ActionResultExt::toResult(const ActionResult& result) {
    if (result.code == ResultType::success) {
        Result<AnyValue> success;
        if (!result.data.isNull()) {
            success.data = result.data;
        }
        return success;
    }
    if (result.data.isString()) {
        return Result<AnyValue>::error(result.data.json().get<std::string>());
    }
    return Result<AnyValue>::error(result.data.toString());
}

}  // namespace vostrel
