/*
 * Joins futures into one that completes only after every input has, even when one fails early. The
 * callbacks share a countdown and the first error in order of completion, not of position.
 */
#include "platform/async/combinators.h"

namespace vostrel::async {

Future<void> all(std::vector<Future<void>> futures) {
    if (futures.empty()) {
        // With no futures no callback would run, and the result would never complete.
        return Future<void>::ready();
    }
    auto result = std::make_shared<detail::State<void>>();
    auto remaining = std::make_shared<std::size_t>(futures.size());
    auto firstError = std::make_shared<std::exception_ptr>();
    for (const auto& future : futures) {
        future.onComplete([result, remaining, firstError, future] {
            if (future.hasError() && !*firstError) {
                *firstError = future.error();
            }
            if (--*remaining > 0) {
                return;
            }
            if (*firstError) {
                result->setError(*firstError);
            } else {
                result->setValue();
            }
        });
    }
    return Future<void>(std::move(result));
}

}  // namespace vostrel::async
