#include "app/models/script_props.h"

namespace vostrel {

std::optional<Script> ScriptPropsExt::currentScript(const ScriptProps& props) {
    if (!props.currentId)
        return std::nullopt;
    for (const auto& script : props.scripts) {
        if (script.id == *props.currentId)
            return script;
    }
    return std::nullopt;
}

}  // namespace vostrel
