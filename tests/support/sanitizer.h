#pragma once
// VOSTREL_ASAN is 1 in a build with AddressSanitizer, from GCC or clang (each says so its own way).

#if defined(__SANITIZE_ADDRESS__)
#define VOSTREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOSTREL_ASAN 1
#endif
#endif
#ifndef VOSTREL_ASAN
#define VOSTREL_ASAN 0
#endif
