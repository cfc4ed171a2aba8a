#pragma once

#include <nlohmann/json.hpp>

#include "core/models/model_info.h"
#include "core/models/model_library.h"

namespace zelvoro {

// A model for the page: paths as display text, numbers the file does not give as null.
nlohmann::ordered_json model_info_to_json(const ModelInfo& info);

// The library for the page: { "folders": [...], "models": [... each with "selected"] }.
nlohmann::ordered_json model_library_to_json(const ModelLibrary& library);

}  // namespace zelvoro
