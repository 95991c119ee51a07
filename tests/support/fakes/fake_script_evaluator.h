#pragma once
// A script evaluator that runs no script: each evaluation is recorded and answered by `transform`
// (the configuration unchanged without one); a transform that throws fails the evaluation with
// ScriptEvaluationError carrying its text, as the evaluator promises.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ports/script_evaluator.h"

namespace vostrel::fakes {

class FakeScriptEvaluator final : public ScriptEvaluator {
  public:
    async::Future<nlohmann::ordered_json> evaluate(std::string script,
                                                   nlohmann::ordered_json config) override;

    std::function<nlohmann::ordered_json(const std::string& script,
                                         const nlohmann::ordered_json& config)>
        transform;
    std::vector<std::string> scripts;
};

}  // namespace vostrel::fakes
