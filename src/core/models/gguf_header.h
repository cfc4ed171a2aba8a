#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvoro {

// What the header of one GGUF file says about the model, as far as Zelvoro uses it. Texts are
// valid UTF-8, cut to a displayable length. The header cache keeps every field in its file
// (header_cache_file.cpp): a field added here goes there too, with a new format version.
struct GgufHeader {
  std::uint32_t version = 0;
  std::uint64_t tensor_count = 0;

  std::string architecture;                // general.architecture
  std::string name;                        // general.name
  std::string size_label;                  // general.size_label, e.g. "7B" or "8x7B"
  std::optional<std::uint32_t> file_type;  // general.file_type
  bool has_chat_template = false;          // tokenizer.chat_template

  // The architecture's own numbers, read under "<architecture>.". A head count is one value
  // for every layer, or one value per layer; empty when the file has none.
  std::optional<std::uint64_t> context_length;
  std::optional<std::uint64_t> block_count;
  std::optional<std::uint64_t> embedding_length;
  std::optional<std::uint64_t> key_length;
  std::optional<std::uint64_t> value_length;
  std::vector<std::uint64_t> head_count;
  std::vector<std::uint64_t> head_count_kv;

  // Set in every part of a split model: split.no counts from 0.
  std::optional<std::uint64_t> split_number;
  std::optional<std::uint64_t> split_count;

  // From the tensor table of this file.
  std::uint64_t parameter_count = 0;              // elements of all tensors
  std::optional<std::uint32_t> main_tensor_type;  // the known type holding the most bytes
  std::uint64_t required_size = 0;  // the file's length up to the end of the last tensor

  bool operator==(const GgufHeader&) const = default;
};

}  // namespace zelvoro
