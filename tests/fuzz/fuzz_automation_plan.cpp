// An automation plan file, parsed and validated as the runner does before its first step.

#include <cstddef>
#include <cstdint>

#include "app/startup/ci_e2e_plan.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    try {
        const CiE2ePlan plan = CiE2ePlan::parse(fuzz::textOf(data, size));
        if (plan.stepTimeout.count() < 1 || plan.resultPath.empty() ||
            plan.resultPath.front() != '/') {
            vostrel::fuzz::broken("a plan was accepted against its own rules");
        }
    } catch (const CiE2ePlanException&) {
    }
    return 0;
}
