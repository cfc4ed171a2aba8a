#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvoro {

// The quantisation a GGUF file's name announces, as its publishers write it: "Q4_K_M",
// "IQ2_XXS", "Q8_0", "BF16", "UD-Q4_K_XL" (in upper case, whatever case the name uses). The
// name is read as words between '-' and '.', and the last word that has the shape of a
// quantisation wins ("llama-3-8b-instruct-q4_k_m.gguf", "Model.Q5_K_S.gguf",
// "qwen-Q4_K_M-00001-of-00002.gguf"). Nothing when no word has that shape.
std::optional<std::string> quantization_from_name(std::string_view file_name);

// Whether a quantisation is an unquantised float type (F32, F16, BF16): twice the size of
// Q8_0 or more for a difference nobody hears in a chat.
bool is_float_type(std::string_view quantization);

}  // namespace zelvoro
