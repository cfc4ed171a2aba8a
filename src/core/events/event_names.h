#pragma once

#include <string_view>

namespace zelvoro::events {

inline constexpr std::string_view kLog = "log-event";
inline constexpr std::string_view kStatus = "status-event";
inline constexpr std::string_view kBackend = "backend-event";
inline constexpr std::string_view kHost = "host-event";
inline constexpr std::string_view kPort = "port-event";
inline constexpr std::string_view kModelName = "model-name-event";
// The file name of the vision projector the launch gave the model, or null for none.
inline constexpr std::string_view kProjector = "projector-event";
inline constexpr std::string_view kVulkanFallback = "vulkan-fallback";
inline constexpr std::string_view kCrash = "crash-event";
inline constexpr std::string_view kLeftoverServer = "leftover-server-event";
// While starting: the stage the server's output says it has reached (start_stage.h).
inline constexpr std::string_view kStartStage = "start-stage-event";
// With readiness: the back end the server really uses and its GPU, as far as it told.
inline constexpr std::string_view kBackendDetail = "backend-detail-event";
// A problem with the settings file the user should know of (the text, for a toast); the same
// text also goes to the log.
inline constexpr std::string_view kConfigNotice = "config-notice-event";

// Library mode: one model of the router changed state ({name, state, progress?, reason?}).
inline constexpr std::string_view kModelState = "model-state-event";

// A download's progress and state: { id, repo, file, received, total, state, error? }.
inline constexpr std::string_view kDownload = "download-event";

// Only in batches to the page: how many log lines came at this point that the page is not
// sent, because later lines would push them out of its log anyway (page_event_queue.h).
inline constexpr std::string_view kLogSkipped = "log-skipped";

}  // namespace zelvoro::events
