#pragma once
// Driving futures of the HTTP tests to their end on the real loop (with a virtual clock for the
// time-outs), and reading their failures.

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// Guards a test against a frozen loop: a 50 ms source on the test's loop beats, and a thread
// ends the process with a message when no beat came for 10 s (a frozen loop cannot reach any
// time-out of its own, so the test would otherwise hang until the runner kills it). A guard, not
// a measurement.
class LoopWatchdog {
  public:
    LoopWatchdog() {
        source_ = g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                static_cast<LoopWatchdog*>(data)->beats_.fetch_add(1);
                return G_SOURCE_CONTINUE;
            },
            this);
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            std::uint64_t seen = beats_.load();
            while (!done_) {
                if (wake_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) {
                    return;
                }
                if (beats_.load() == seen) {
                    std::fputs("LoopWatchdog: the main loop froze\n", stderr);
                    std::abort();
                }
                seen = beats_.load();
            }
        });
    }
    ~LoopWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
        g_source_remove(source_);
    }
    LoopWatchdog(const LoopWatchdog&) = delete;
    LoopWatchdog& operator=(const LoopWatchdog&) = delete;

  private:
    std::atomic<std::uint64_t> beats_{0};
    guint source_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace vostrel::testing
