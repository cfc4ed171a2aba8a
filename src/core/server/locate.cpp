#include "core/server/locate.h"

#include <optional>
#include <system_error>

#include "core/models/model_file_name.h"
#include "core/models/projector.h"
#include "core/paths/app_paths.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

// Something is there, a file or a folder; links are followed and an unreachable path counts
// as missing.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The extension is compared byte for byte: "MODEL.GGUF" is not a model, and neither is a file
// named just ".gguf".
bool has_gguf_extension(const fs::path& entry) {
  return entry.filename().extension().native() == fs::path(".gguf").native();
}

// A later part of a split model: the server loads those from part 1 and refuses them alone.
bool is_later_split_part(const fs::path& entry) {
  auto split = parse_split_name(platform::display_path(entry.filename()));
  return split && split->number > 1;
}

// The first entry of `folder` with the .gguf extension, in the order the file system lists
// them, passing over later parts of split models and vision projectors, which are no models. A
// folder that cannot be opened, or whose listing breaks off, gives what was found so far.
std::optional<fs::path> first_gguf_entry(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (has_gguf_extension(entries->path()) && !is_later_split_part(entries->path()) &&
        !is_projector_file_name(platform::display_path(entries->path().filename()))) {
      return folder / entries->path().filename();
    }
  }
  return std::nullopt;
}

}  // namespace

std::string server_program_file_name() {
  return "llama-server" + std::string(platform::kExecutableSuffix);
}

Result<fs::path> find_llama_server(const ServerConfig& config, const AppContext& app) {
  if (!config.llama_path.empty()) {
    fs::path configured = platform::path_from_utf8(config.llama_path);
    if (path_exists(configured)) return configured;
  }
  auto folder = executable_folder(app);
  if (!folder) return fail(folder.error());
  const fs::path candidates[] = {*folder / "llama" / server_program_file_name(),
                                 *folder / server_program_file_name()};
  for (const auto& candidate : candidates) {
    if (path_exists(candidate)) return candidate;
  }
  return fail(server_program_file_name() + " not found. Looked in:\n  " +
              platform::display_path(candidates[0]) + "\n  " +
              platform::display_path(candidates[1]));
}

Result<std::optional<fs::path>> resolve_model_path(const std::string& model_path,
                                                   const AppContext& app) {
  fs::path configured = platform::path_from_utf8(model_path);
  if (path_exists(configured)) return std::optional<fs::path>(configured);
  auto paths = app_paths(app);
  if (!paths) return fail(paths.error());
  // A relative path resolves against the user's data folder, then the executable folder (one
  // and the same for a portable copy); an absolute one stays itself.
  for (const auto& base : {paths->data_dir, paths->program_dir}) {
    if (fs::path beside = base / configured; path_exists(beside)) {
      return std::optional<fs::path>(beside);
    }
  }
  return std::optional<fs::path>();
}

Result<fs::path> find_model(const ServerConfig& config, const AppContext& app) {
  if (!config.model_path.empty()) {
    auto configured = resolve_model_path(config.model_path, app);
    if (!configured) return fail(configured.error());
    if (*configured) return **configured;
  }
  auto folders = model_folders(app);
  if (!folders) return fail(folders.error());
  for (const auto& searched : *folders) {
    if (auto found = first_gguf_entry(searched)) return *found;
  }
  std::string checked = config.model_path.empty() ? "(empty)" : config.model_path;
  checked += " (model_path)";
  for (const auto& searched : *folders) checked += "\n  " + platform::display_path(searched);
  return fail("No .gguf model file found. Checked:\n  " + checked);
}

}  // namespace zelvoro
