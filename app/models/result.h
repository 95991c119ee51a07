#pragma once
// Result<T>: the outcome of one operation, with its product on success or its error text.
//
// A record like every other (equality, hash, text form, copies); no JSON form. Results of
// different data kinds are different types and never compare (a Result<bool> and a
// Result<std::string> have no ==). The text form names the data kind:
// "Result<bool>(data: true, type: ResultType.success, message: )".
//
// An immutable value; safe to share between threads.

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "app/models/record.h"

namespace vostrel {

template <class T>
struct Result {
    std::optional<T> data{};
    ResultType type = ResultType::success;
    std::string message{};

    VOSTREL_GENERIC_VALUE_RECORD(Result)
    static std::string textName() { return "Result<" + kindName<T>() + ">"; }
    static constexpr auto fields() {
        return std::tuple{
            field("data", &Result::data),
            field("type", &Result::type).required(),
            field("message", &Result::message).required(),
        };
    }

    static Result success(T value) {
        return Result{.data = std::move(value), .type = ResultType::success, .message = {}};
    }
    static Result error(std::string text) {
        return Result{.data = std::nullopt, .type = ResultType::error, .message = std::move(text)};
    }
};

}  // namespace vostrel
