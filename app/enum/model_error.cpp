/*
 * Builds the field path from its innermost step outwards: "id", "[3]", "Config.profiles" become
 * "Config.profiles[3].id".
 */
#include "app/enum/model_error.h"

namespace vostrel {

void ModelError::addWhere(std::string_view step) {
    if (where_.empty()) {
        where_ = step;
        return;
    }
    std::string joined(step);
    if (where_.front() != '[')
        joined += '.';
    joined += where_;
    where_ = std::move(joined);
}

}  // namespace vostrel
