/*
 * Finds the current script by a linear scan and returns it as a copy, so the result stays valid
 * after the props are gone.
 */
#include "app/models/script_props.h"

#include "app/models/record_impl.h"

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

VOSTREL_DEFINE_RECORD(Script)
VOSTREL_DEFINE_RECORD(ScriptProps)

}  // namespace vostrel
