#include "core/discovery/server_discovery.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/config/config_file.h"
#include "core/config/server_config_json.h"
#include "core/models/projector.h"
#include "core/paths/app_paths.h"
#include "core/server/launch.h"
#include "core/server/locate.h"

namespace zelvoro {
namespace {

// The number as the settings page shows it (0.1, not 0.10000000149011612).
double page_number(const nlohmann::ordered_json& value) {
  return value.is_number() ? value.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

webui::ServerDiscovery describe_server(const StatusRecorder::Snapshot& last,
                                       const StoredConfig& stored,
                                       const std::string& configured_model,
                                       bool configured_vision) {
  webui::ServerDiscovery discovery;
  discovery.status = last.status;
  const ServerConfig& config = stored.config;
  discovery.api_base =
      browser_api_base(last.host.value_or(config.host), last.port.value_or(config.api_port));
  discovery.api_key = stored.api_key;
  discovery.model = last.model.value_or(configured_model);
  // A launch names its model; a router's launch names none.
  bool library = last.model ? last.model->empty() : config.serve_mode == kServeLibrary;
  discovery.serve_mode = std::string(library ? kServeLibrary : kServeSingle);
  if (library) discovery.model.clear();
  // A router's models are named by the page one request at a time; none is known to see.
  discovery.vision = !library && (last.model ? last.projector.has_value() : configured_vision);
  auto page = config_to_json(config);
  discovery.temperature = page_number(page["temperature"]);
  discovery.top_p = page_number(page["top_p"]);
  discovery.repeat_penalty = page_number(page["repeat_penalty"]);
  return discovery;
}

webui::DiscoveryProvider make_discovery_provider(AppContext app,
                                                 std::shared_ptr<const StatusRecorder> recorder) {
  return [app = std::move(app), recorder = std::move(recorder)] {
    StatusRecorder::Snapshot last = recorder->snapshot();
    // Read where the program keeps it, without creating anything on the way.
    auto paths = app_paths(app);
    StoredConfig stored =
        read_stored_config(paths ? paths->config_file : std::filesystem::path("config.json"));
    std::string configured_model;
    bool configured_vision = false;
    if (!last.model && stored.config.serve_mode != kServeLibrary) {
      if (auto model = find_model(stored.config, app)) {
        configured_model = model_display_name(*model);
        configured_vision = find_projector(*model).has_value();
      }
    }
    return describe_server(last, stored, configured_model, configured_vision);
  };
}

}  // namespace zelvoro
