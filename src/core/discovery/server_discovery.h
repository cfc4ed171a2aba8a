#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "core/discovery/status_recorder.h"
#include "core/discovery/stored_config.h"
#include "core/server/api_address.h"
#include "core/webui/discovery.h"

namespace zelvoro {

// The discovery answer from what the supervisor last said (its status, "stopping" included) and
// from the stored configuration. `configured_model`: the file name of the model a start would
// use, for when no launch has announced one; `configured_vision`: whether that model has a
// vision projector.
webui::ServerDiscovery describe_server(const StatusRecorder::Snapshot& last,
                                       const StoredConfig& stored,
                                       const std::string& configured_model,
                                       bool configured_vision = false);

// The provider for the WebUI server: each call reads the recorder and config.json afresh.
webui::DiscoveryProvider make_discovery_provider(AppContext app,
                                                 std::shared_ptr<const StatusRecorder> recorder);

}  // namespace zelvoro
