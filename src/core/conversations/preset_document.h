#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro {

// The chat page's presets (named system prompts and sampling settings) and the default preset
// of each model, kept in one file as the page wrote them.
inline constexpr std::size_t kMaxPresetsBytes = 1024 * 1024;

// What a user without a presets file has.
inline constexpr std::string_view kEmptyPresets = R"({"presets":[],"defaults":{}})";

// The outline the page relies on: a JSON object (nested at most kMaxDocumentDepth deep) with an
// array "presets" and an object "defaults" whose values are strings (a model's name to a
// preset's id). The error text says what is wrong.
Status check_presets_document(std::string_view bytes);

}  // namespace zelvoro
