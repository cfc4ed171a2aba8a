/*
 * Prepares a start in which the server runs as a router over a whole library instead of one model.
 * library_shape gathers the models, their memory needs and the limit on loaded ones into a Plan,
 * writes the preset file and moves the Plan into a LibraryShape. That shape then supplies the
 * launch's arguments, and launched sets its board going once the process is registered. The preset
 * has to be on disk before the launch, because the command line names only that file and none of
 * the models.
 */
#include <map>
#include <set>

#include "core/models/model_library.h"
#include "core/net/http_client.h"
#include "core/paths/app_paths.h"
#include "core/platform/memory.h"
#include "core/platform/paths.h"
#include "core/router/memory_plan.h"
#include "core/router/model_board.h"
#include "core/router/model_preset.h"
#include "core/router/router_lines.h"
#include "core/server/api_address.h"
#include "core/server/readiness.h"
#include "core/server/serve_shape.h"
#include "core/server/server_process.h"

namespace zelvoro {
namespace {

// The router over the library: no model on its command line, a preset file that names every
// model the library can serve, and its models followed on the record's board.
class LibraryShape : public ServeShape {
 public:
  // What is settled before the launch; library_shape fills it and the shape only reads it.
  // memory_needed is keyed by served name, and models_max keeps its default when the config sets
  // no limit and the system's memory cannot be read.
  struct Plan {
    std::vector<ServedModel> models;
    std::vector<std::pair<std::filesystem::path, std::string>> left_out;
    std::map<std::string, std::uint64_t> memory_needed;
    std::uint32_t models_max = kRouterDefaultModelsMax;
    bool models_max_automatic = true;
    std::filesystem::path preset_folder;
    std::filesystem::path preset_file;
  };

  LibraryShape(Plan plan, ModelBoard board) : plan_(std::move(plan)), board_(std::move(board)) {}

  std::vector<ArgumentPair> arguments(const ServerConfig& config, std::string_view) const override {
    // The router's own flags only: what it is given on its command line it passes to every
    // model over the model's own settings, so those stay in the preset file.
    return {
        {"--models-preset", platform::display_path(plan_.preset_file)},
        {"--models-max", std::to_string(plan_.models_max)},
        {"--host", config.host},
        {"--port", std::to_string(config.api_port)},
    };
  }

  std::string served_label() const override { return ""; }
  bool watches_vulkan_start() const override { return false; }
  // A router loads no model itself: it is ready once it listens.
  std::uint32_t readiness_given() const override { return kModelLoaded | kSlotsIdle; }
  // The router has model servers running under it, so the containment has to cover them as well as
  // the launched process.
  platform::SpawnOptions spawn_options() const override { return {.contain_descendants = true}; }
  // The reader gets a copy of board_, as does the function that launched returns, so copies have
  // to stand for the same board.
  std::shared_ptr<LineReading> line_reading() const override {
    return std::make_shared<RouterLines>(board_);
  }

  std::function<void()> launched(const ServerConfig& config, std::string_view backend,
                                 const AppContext& app) const override {
    std::string names;
    for (const auto& model : plan_.models) names += (names.empty() ? "" : ", ") + model.name;
    app.log("[模型库] " + std::to_string(plan_.models.size()) + " 个模型: " + names);
    for (const auto& [path, problem] : plan_.left_out) {
      app.log("[模型库] 未提供 " + platform::display_path(path.filename()) + ": " + problem);
    }
    app.log("[模型库] 最多同时加载 " + std::to_string(plan_.models_max) + " 个模型" +
            (plan_.models_max_automatic ? " (按可用内存自动决定)" : ""));

    ModelBoard::Setup setup;
    setup.models = plan_.models;
    setup.memory_needed = plan_.memory_needed;
    setup.link = RouterLink{browser_api_base(config.host, config.api_port), config.api_key,
                            std::shared_ptr<net::HttpClient>(net::make_http_client())};
    setup.backend = std::string(backend);
    setup.app = app;
    // Captures values rather than this, since a rewrite may come after the shape is gone. Config,
    // backend, models and folder stay those of the launch; only the set of names in on_cpu differs
    // between rewrites.
    setup.rewrite_preset = [config, backend = std::string(backend), models = plan_.models,
                            folder = plan_.preset_folder](const std::set<std::string>& on_cpu) {
      auto written = write_preset_file(folder, preset_text(config, backend, models, on_cpu));
      if (!written) return Status(fail(written.error()));
      return Status();
    };
    board_.begin(std::move(setup));
    // Runs after the exit has been seen, when the shape may no longer exist, hence its own copy of
    // the board.
    return [board = board_] { board.end(); };
  }

 private:
  Plan plan_;
  ModelBoard board_;
};

}  // namespace

Result<std::unique_ptr<ServeShape>> library_shape(const ServerConfig& config, const AppContext& app,
                                                  const ServerProcess& server) {
  auto library = model_library(config, app);
  if (!library) return fail(library.error());
  LibraryShape::Plan plan;
  // Models passed over land in left_out with their reason, which launched logs later. When nothing
  // is left to serve, the start fails here, before a preset is written.
  plan.models = served_models(library->models, library->folders, &plan.left_out);
  if (plan.models.empty()) {
    std::string folders;
    for (const auto& folder : library->folders) {
      folders += (folders.empty() ? "" : ", ") + platform::display_path(folder);
    }
    return fail("模型库中没有可用的模型 (已查找: " + folders + ")");
  }

  // The same figures as memory_needed, as a plain list for automatic_models_max. Entries are
  // matched by path, while the context size is looked up by served name.
  std::vector<std::uint64_t> needs;
  for (const auto& served : plan.models) {
    for (const auto& model : library->models) {
      if (model.path != served.path) continue;
      auto need = model_memory_needed(model, served_context(config, served.name));
      plan.memory_needed[served.name] = need;
      needs.push_back(need);
    }
  }
  // A positive setting is taken as it is: 3 stays 3 however little memory is free. With 0 the
  // limit comes from the needs and the available bytes.
  if (config.models_max > 0) {
    plan.models_max = config.models_max;
    plan.models_max_automatic = false;
  } else if (auto memory = platform::system_memory()) {
    plan.models_max = automatic_models_max(needs, memory->available_bytes);
  }

  // Beside the kept logs: a file of the program's own that the user may read.
  auto folder = log_folder(app);
  if (!folder) return fail(folder.error());
  // Any setting other than "vulkan" gives a CPU preset.
  std::string backend = config.backend == "vulkan" ? "vulkan" : "cpu";
  auto preset = write_preset_file(*folder, preset_text(config, backend, plan.models));
  if (!preset) return fail(preset.error());
  plan.preset_folder = *folder;
  plan.preset_file = *preset;
  return std::unique_ptr<ServeShape>(
      std::make_unique<LibraryShape>(std::move(plan), server.models()));
}

}  // namespace zelvoro
