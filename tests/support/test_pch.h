#pragma once
// The library headers nearly every test program includes, precompiled once for all of them when
// VOSTREL_TEST_PCH is on (cmake/VostrelTesting.cmake). Only outside headers belong here: the
// project's own change too often to be worth precompiling.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef VOSTREL_TEST_PCH_GTKMM
#include <gtkmm.h>
#endif
