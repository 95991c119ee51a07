#pragma once
// GIO asynchronous calls as futures, for the stand-in core's coroutines, and an owning reference
// for GObjects.
//
// Every call completes its future from the GIO callback on the default main context; a
// cancelled call fails with GioError (code G_IO_ERROR_CANCELLED). Buffers handed to a read must
// stay alive until its future completes; writes keep their own copy.
//
// Main thread only.

#include <gio/gio.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/async/future.h"

namespace vostrel::standin {

// Owns one reference to a GObject.
template <class T>
class GRef {
  public:
    GRef() = default;
    // Takes over the reference `object` carries.
    explicit GRef(T* object) noexcept : object_(object) {}
    GRef(const GRef& other) noexcept : object_(other.object_) {
        if (object_ != nullptr) {
            g_object_ref(object_);
        }
    }
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() {
        if (object_ != nullptr) {
            g_object_unref(object_);
        }
    }
    // Adds a reference to an object owned elsewhere.
    static GRef share(T* object) noexcept {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return GRef(object);
    }
    T* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

// A failed GIO call: the GIOErrorEnum code (when the domain is G_IO_ERROR) and its message.
class GioError : public std::runtime_error {
  public:
    GioError(int code, bool ioDomain, const std::string& message)
        : std::runtime_error(message), code_(code), ioDomain_(ioDomain) {}
    // Takes and frees `error`.
    static GioError from(GError* error);
    bool is(GIOErrorEnum code) const noexcept { return ioDomain_ && code_ == code; }

  private:
    int code_;
    bool ioDomain_;
};

// Opens a TCP connection (names are resolved by GIO), wrapped in TLS with the system's
// certificate checks when `tls` is set.
async::Future<GRef<GSocketConnection>> connectTcp(std::string host, std::uint16_t port, bool tls,
                                                  GCancellable* cancellable);

// Opens a connection to a Unix-domain stream socket.
async::Future<GRef<GSocketConnection>> connectUnix(std::string path, GCancellable* cancellable);

// Reads at most `size` bytes; 0 at the end of the stream.
async::Future<std::size_t> readSome(GInputStream* stream, char* buffer, std::size_t size,
                                    GCancellable* cancellable);

// Writes all of `data`.
async::Future<void> writeAll(GOutputStream* stream, std::string data, GCancellable* cancellable);

}  // namespace vostrel::standin
