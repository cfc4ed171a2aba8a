#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/app_context.h"
#include "core/config/server_config.h"
#include "core/models/model_info.h"
#include "core/result.h"

namespace zelvoro {

// A vision projector found in the library's folders (projector.h).
struct ProjectorFile {
  std::filesystem::path path;
  std::uint64_t file_size = 0;
};

struct ModelLibrary {
  std::vector<std::filesystem::path> folders;  // in the order they were listed
  std::vector<ModelInfo> models;
  std::vector<ProjectorFile> projectors;  // by folder, then by file name
  std::optional<std::size_t> selected;    // the model a start would use, when it is listed
};

// Every .gguf file in the folders (the extension in any letter case; folders that cannot be
// opened are passed over), the parts of a split model as one model, vision projectors not as
// models but as the `projector` of the model they belong to. Sorted for people: usable models
// first, by name with numbers in numeric order, then the others by file name.
std::vector<ModelInfo> list_models(const std::vector<std::filesystem::path>& folders);

// The vision projectors in the folders, by folder and then by file name.
std::vector<ProjectorFile> list_projectors(const std::vector<std::filesystem::path>& folders);

// The library of a configuration: the model folders and, when the configured model lies
// elsewhere, its folder too; the model a start would use is marked.
Result<ModelLibrary> model_library(const ServerConfig& config, const AppContext& app);

}  // namespace zelvoro
