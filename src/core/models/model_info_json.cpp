/*
 * Converts models and the whole library to JSON, with paths turned into display text on the way
 * out. The library's conversion builds on the single model's, adding to each one whether it is
 * selected, and works out from the models which of them use each projector. The ordered JSON type
 * keeps keys in the order they are written here.
 */
#include "core/models/model_info_json.h"

#include <optional>

#include "core/platform/paths.h"

namespace zelvoro {
namespace {

// An unknown number becomes null, so the key is present in every case and unknown stays distinct
// from a real 0.
nlohmann::ordered_json optional_number(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The problem text is empty exactly when "usable" is true. The projector is given by file name
// only, or null when the model has none.
nlohmann::ordered_json model_info_to_json(const ModelInfo& info) {
  return {
      {"path", platform::display_path(info.path)},
      {"file", platform::display_path(info.path.filename())},
      {"folder", platform::display_path(info.path.parent_path())},
      {"usable", info.usable()},
      {"problem", info.problem},
      {"name", info.name},
      {"architecture", info.architecture},
      {"size_label", info.size_label},
      {"quantization", info.quantization},
      {"parameter_count", info.parameter_count},
      {"context_length", optional_number(info.context_length)},
      {"block_count", optional_number(info.block_count)},
      {"embedding_length", optional_number(info.embedding_length)},
      {"head_count", optional_number(info.head_count)},
      {"head_count_kv", optional_number(info.head_count_kv)},
      {"chat_template", info.has_chat_template},
      {"file_size", info.file_size},
      {"split_count", info.split_count},
      {"kv_cache_bytes_per_token", optional_number(info.kv_cache_bytes_per_token)},
      {"offloadable_layers", optional_number(info.offloadable_layers)},
      {"projector", info.projector
                        ? nlohmann::ordered_json(platform::display_path(info.projector->filename()))
                        : nlohmann::ordered_json(nullptr)},
  };
}

nlohmann::ordered_json model_library_to_json(const ModelLibrary& library) {
  auto folders = nlohmann::ordered_json::array();
  for (const auto& folder : library.folders) folders.push_back(platform::display_path(folder));
  auto models = nlohmann::ordered_json::array();
  // Walks by index because the selection is a position in this list, not a path.
  for (std::size_t i = 0; i < library.models.size(); ++i) {
    auto model = model_info_to_json(library.models[i]);
    model["selected"] = library.selected == i;
    models.push_back(std::move(model));
  }
  auto projectors = nlohmann::ordered_json::array();
  for (const auto& projector : library.projectors) {
    auto used_by = nlohmann::ordered_json::array();
    // The link is stored only on the model, so the reverse list is gathered by comparing paths. A
    // model without a projector matches none, since an empty optional never equals a path.
    for (const auto& model : library.models) {
      if (model.projector == projector.path) {
        used_by.push_back(platform::display_path(model.path.filename()));
      }
    }
    // A projector that no model uses is still listed, with an empty "models" array.
    projectors.push_back({{"path", platform::display_path(projector.path)},
                          {"file", platform::display_path(projector.path.filename())},
                          {"folder", platform::display_path(projector.path.parent_path())},
                          {"file_size", projector.file_size},
                          {"models", std::move(used_by)}});
  }
  return {{"folders", std::move(folders)},
          {"models", std::move(models)},
          {"projectors", std::move(projectors)}};
}

}  // namespace zelvoro
