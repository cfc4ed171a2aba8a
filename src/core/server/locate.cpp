#include "core/server/locate.h"

#include <optional>
#include <system_error>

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

// The first entry of `folder` with the .gguf extension, in the order the file system lists
// them. A folder that cannot be opened, or whose listing breaks off, gives what was found so far.
std::optional<fs::path> first_gguf_entry(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (has_gguf_extension(entries->path())) return folder / entries->path().filename();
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

Result<fs::path> find_model(const ServerConfig& config, const AppContext& app) {
  auto paths = app_paths(app);
  if (!paths) return fail(paths.error());
  if (!config.model_path.empty()) {
    fs::path configured = platform::path_from_utf8(config.model_path);
    if (path_exists(configured)) return configured;
    // A relative path resolves against the user's data folder, then the executable folder (one
    // and the same for a portable copy); an absolute one stays itself.
    for (const auto& base : {paths->data_dir, paths->program_dir}) {
      if (fs::path beside = base / configured; path_exists(beside)) return beside;
    }
  }
  for (const auto& searched : paths->model_dirs) {
    if (auto found = first_gguf_entry(searched)) return *found;
  }
  std::string configured = config.model_path.empty() ? "(empty)" : config.model_path;
  std::string text = "No .gguf model file found. Checked:\n  " + configured + " (model_path)";
  for (const auto& searched : paths->model_dirs) text += "\n  " + platform::display_path(searched);
  return fail(text);
}

}  // namespace zelvoro
