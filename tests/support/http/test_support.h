#pragma once
// Driving futures of the HTTP tests to their end on the real loop (with a virtual clock for the
// time-outs), and reading their failures.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "platform/async/future.h"
#include "platform/async/test_loop.h"
#include "platform/services/http/http_error.h"

namespace vostrel::testing {

template <class T>
decltype(auto) finish(const async::Future<T>& future) {
    async::runUntilCompleted(future);
    return future.value();
}

// The failure of `future` once it completed; null when it succeeded.
template <class T>
std::exception_ptr failureOf(const async::Future<T>& future) {
    async::runUntilCompleted(future);
    return future.error();
}

// The what() of a failure, "" for none.
inline std::string textOf(const std::exception_ptr& error) {
    if (!error) {
        return "";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The kind of an HttpClientError; fails the test for any other outcome.
inline http::HttpErrorKind httpKindOf(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const http::HttpClientError& e) {
        return e.kind();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an HttpClientError: " << e.what();
        return http::HttpErrorKind::unknown;
    }
    ADD_FAILURE() << "no error";
    return http::HttpErrorKind::unknown;
}

}  // namespace vostrel::testing
