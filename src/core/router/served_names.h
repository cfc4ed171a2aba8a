#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/model_info.h"

namespace zelvoro {

// A model of the library as the router serves it: the name requests put in "model", and its
// file.
struct ServedModel {
  std::string name;
  std::filesystem::path path;
  // Its vision projector, where the library paired one with it and the preset can carry its
  // path.
  std::optional<std::filesystem::path> projector = std::nullopt;
};

// The name a model file gives before names are made unique: its file name without ".gguf"
// (a split model's: without "-00001-of-000NN.gguf"), as llama-server names the files of a
// models folder, with what a preset section name cannot carry turned into "_" (brackets,
// ":", which the router rewrites as a quantisation tag, control characters), the blanks at
// either end dropped, and "model" for an empty name or one the preset file keeps for itself.
std::string served_base_name(const std::filesystem::path& model_path);

// Why a file cannot be handed to the router in its preset file, or nothing: the file's path
// as a preset value cannot hold ";" or "#" (they begin a comment), line ends, control
// characters or blanks at either end, and must survive as UTF-8 text.
std::optional<std::string> preset_path_problem(const std::filesystem::path& model_path);

// The usable models of `models` that the router can serve, named: a name that two files
// give is kept by the one in the earlier folder of `folders` (then by path), the others get
// "-2", "-3", ... in that order, so the names stay the same from run to run while the files do.
// Models that cannot be served are left out; their problems are in `left_out` when given. A
// projector whose path a preset cannot carry is left out the same way; its model is served
// without it.
std::vector<ServedModel> served_models(
    const std::vector<ModelInfo>& models, const std::vector<std::filesystem::path>& folders,
    std::vector<std::pair<std::filesystem::path, std::string>>* left_out = nullptr);

}  // namespace zelvoro
