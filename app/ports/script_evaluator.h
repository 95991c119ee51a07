#pragma once
// ScriptEvaluator: runs the user's override script over a configuration and answers with the
// configuration it returns. The script runs outside the client's process (the vostrel-script
// helper, stopped after its time limit), so a runaway script never blocks the event loop.
//
// The product's evaluator over the helper program is HelperScriptEvaluator (app/services); tests
// of its users use FakeScriptEvaluator (tests/support/fakes).
//
// Threading: main thread only.

#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/async/future.h"

namespace vostrel {

// The script failed, timed out or returned something that is not a configuration; what() is the
// text shown to the user ("script evaluation timed out (10s)" for the time-out).
class ScriptEvaluationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ScriptEvaluator {
  public:
    virtual ~ScriptEvaluator() = default;
    // The configuration `script`'s main function returns for `config`. Fails with
    // ScriptEvaluationError.
    virtual async::Future<nlohmann::ordered_json> evaluate(std::string script,
                                                           nlohmann::ordered_json config) = 0;
};

}  // namespace vostrel
