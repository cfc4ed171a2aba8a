#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/models/gguf_header.h"

namespace zelvoro {

// One model as the library and the settings show it: a single .gguf file, or all parts of a
// split model. A model that cannot be used carries the reason in `problem` and whatever could
// be read besides.
struct ModelInfo {
  std::filesystem::path path;   // what the server is given: the file, or a split model's part 1
  std::uint64_t file_size = 0;  // all parts together
  unsigned split_count = 1;
  std::string problem;  // empty when the model can be used

  std::string name;  // the model's own name from its metadata; may be empty
  std::string architecture;
  std::string size_label;
  std::string quantization;  // "Q4_K_M", or the main tensor type when the file names none
  std::uint64_t parameter_count = 0;
  std::optional<std::uint64_t> context_length;
  std::optional<std::uint64_t> block_count;
  std::optional<std::uint64_t> embedding_length;
  std::optional<std::uint64_t> head_count;     // the largest, where layers differ
  std::optional<std::uint64_t> head_count_kv;  // the largest, where layers differ
  bool has_chat_template = false;
  // What one token of context costs in the server's key/value cache at its default 16-bit
  // precision; nothing when the metadata does not tell (recurrent models, missing counts).
  std::optional<std::uint64_t> kv_cache_bytes_per_token;
  // The layers the server can put on the GPU: the blocks and the output layer.
  std::optional<std::uint64_t> offloadable_layers;
  // Its vision projector from the same folder (projector.h), given to the server with it.
  std::optional<std::filesystem::path> projector;

  bool usable() const { return problem.empty(); }
};

// The parts of a split model as found in a folder: parts[i] is part i + 1, empty where that
// part is missing.
struct ModelFiles {
  std::vector<std::filesystem::path> parts;
};

// Fills the metadata fields of `info` from a model's first (or only) header.
void describe_header(const GgufHeader& header, ModelInfo& info);

// Reads the headers of the model's files, never their weights.
ModelInfo inspect_model(const ModelFiles& files);

// The same for a path given by the user: a part of a split model brings in its sibling parts
// from the same folder.
ModelInfo inspect_model_file(const std::filesystem::path& file);

}  // namespace zelvoro
