#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvoro {

// A vision projector ("mmproj") is a .gguf file that lets a model read images; the server takes
// it with --mmproj beside the model. It is no model of its own: the library lists it apart and
// a start never picks it as the model.
//
// Which projector belongs to which model is told by names alone, within one folder:
// - a projector's file name ends in ".gguf" and contains "mmproj" (letters in any case);
// - a model takes the projector whose name, without "mmproj", begins with the most of the model
//   name's words (runs of letters and digits): "gemma-3-12b-it-Q4_K_M.gguf" takes
//   "mmproj-gemma-3-12b-it-f16.gguf" over "mmproj-gemma-3-4b-it-f16.gguf"; equal counts go to
//   the first name in byte order;
// - a projector that names no model's first word (often just "mmproj-F16.gguf") goes with the
//   model only where the folder holds that one model and that one projector, as a model
//   downloaded with its projector does;
// - otherwise the model has none: a projector of another model would keep the server from
//   starting.
bool is_projector_file_name(std::string_view file_name);

// The index among `projectors` (file names, UTF-8) of the one for the model's file name, by the
// rules above, in a folder of `model_count` models; nothing when there is none.
std::optional<std::size_t> choose_projector(std::string_view model_file_name,
                                            const std::vector<std::string>& projectors,
                                            std::size_t model_count);

// The projector for a model file from its own folder; nothing when there is none.
std::optional<std::filesystem::path> find_projector(const std::filesystem::path& model);

}  // namespace zelvoro
