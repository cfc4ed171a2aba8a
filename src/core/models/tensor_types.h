#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvoro {

// How a tensor type packs its elements: `block_elements` elements take `block_bytes` bytes.
struct TensorTypeLayout {
  std::string_view name;
  std::uint32_t block_elements;
  std::uint32_t block_bytes;
};

// The layout of a tensor type number as the model files of the pinned llama-server use them, or
// nothing for a number this table does not know (removed types, or ones newer than the table).
std::optional<TensorTypeLayout> tensor_type_layout(std::uint32_t type);

// The quantisation a `general.file_type` number stands for ("Q4_K_M", "F16"), or nothing for a
// number this table does not know.
std::optional<std::string_view> file_type_name(std::uint32_t file_type);

}  // namespace zelvoro
