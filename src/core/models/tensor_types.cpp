/*
 * Looks up tensor types and file types by their numbers in two constant tables. The position in a
 * table is the number itself, so entries must keep their places and gaps must stay filled. The two
 * numberings are separate: 8 is Q8_0 as a tensor type but Q5_0 as a file type. Both lookups return
 * nothing for a gap or a number past the end.
 */
#include "core/models/tensor_types.h"

#include <array>

namespace zelvoro {
namespace {

// Indexed by the type number; gaps are types that model files no longer carry.
constexpr std::array<TensorTypeLayout, 44> kTensorTypes = {{
    {"F32", 1, 4},
    {"F16", 1, 2},
    {"Q4_0", 32, 18},
    {"Q4_1", 32, 20},
    {},
    {},
    {"Q5_0", 32, 22},
    {"Q5_1", 32, 24},
    {"Q8_0", 32, 34},
    {"Q8_1", 32, 36},
    {"Q2_K", 256, 84},
    {"Q3_K", 256, 110},
    {"Q4_K", 256, 144},
    {"Q5_K", 256, 176},
    {"Q6_K", 256, 210},
    {"Q8_K", 256, 292},
    {"IQ2_XXS", 256, 66},
    {"IQ2_XS", 256, 74},
    {"IQ3_XXS", 256, 98},
    {"IQ1_S", 256, 50},
    {"IQ4_NL", 32, 18},
    {"IQ3_S", 256, 110},
    {"IQ2_S", 256, 82},
    {"IQ4_XS", 256, 136},
    {"I8", 1, 1},
    {"I16", 1, 2},
    {"I32", 1, 4},
    {"I64", 1, 8},
    {"F64", 1, 8},
    {"IQ1_M", 256, 56},
    {"BF16", 1, 2},
    {},
    {},
    {},
    {"TQ1_0", 256, 54},
    {"TQ2_0", 256, 66},
    {},
    {},
    {},
    {"MXFP4", 32, 17},
    {"NVFP4", 64, 36},
    {"Q1_0", 128, 18},
    {"Q2_0", 64, 18},
    {"F8_E4M3", 1, 1},
}};

// Indexed by the file type number; gaps are numbers that were retired.
constexpr std::array<std::string_view, 43> kFileTypes = {
    "F32",   "F16",     "Q4_0",   "Q4_1",   "",       "",        "",        "Q8_0",   "Q5_0",
    "Q5_1",  "Q2_K",    "Q3_K_S", "Q3_K_M", "Q3_K_L", "Q4_K_S",  "Q4_K_M",  "Q5_K_S", "Q5_K_M",
    "Q6_K",  "IQ2_XXS", "IQ2_XS", "Q2_K_S", "IQ3_XS", "IQ3_XXS", "IQ1_S",   "IQ4_NL", "IQ3_S",
    "IQ3_M", "IQ2_S",   "IQ2_M",  "IQ4_XS", "IQ1_M",  "BF16",    "",        "",       "",
    "TQ1_0", "TQ2_0",   "MXFP4",  "NVFP4",  "Q1_0",   "Q2_0",    "F8_E4M3",
};

}  // namespace

// The range check must come first, as it guards the index. A gap is value-initialised, so its zero
// block_elements marks it, and callers never get a layout with a zero block size to divide by.
// Type 8 gives 34 bytes for every 32 elements.
std::optional<TensorTypeLayout> tensor_type_layout(std::uint32_t type) {
  if (type >= kTensorTypes.size() || kTensorTypes[type].block_elements == 0) return std::nullopt;
  return kTensorTypes[type];
}

// The returned view points at a string literal and stays valid for the whole run.
std::optional<std::string_view> file_type_name(std::uint32_t file_type) {
  if (file_type >= kFileTypes.size() || kFileTypes[file_type].empty()) return std::nullopt;
  return kFileTypes[file_type];
}

}  // namespace zelvoro
