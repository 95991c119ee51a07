#pragma once
// The whole JSON library, for the files that build, read or inspect documents. Headers include
// json_fwd.h instead.

#include <nlohmann/json.hpp>

#include "app/models/json_fwd.h"
