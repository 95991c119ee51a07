/*
 * Records the script and hands back the configuration, through `transform` if one is set.
 */
#include "tests/support/fakes/fake_script_evaluator.h"

#include <exception>
#include <utility>

namespace vostrel::fakes {

using async::Future;
using Json = nlohmann::ordered_json;

Future<Json> FakeScriptEvaluator::evaluate(std::string script, Json config) {
    scripts.push_back(script);
    if (!transform) {
        return Future<Json>::ready(std::move(config));
    }
    try {
        // Only a std::exception becomes a failed future; anything else thrown leaves evaluate()
        // directly.
        return Future<Json>::ready(transform(script, config));
    } catch (const std::exception& error) {
        return Future<Json>::failed(ScriptEvaluationError(error.what()));
    }
}

}  // namespace vostrel::fakes
