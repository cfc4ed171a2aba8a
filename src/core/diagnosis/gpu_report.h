#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/diagnosis/server_choices.h"

namespace zelvoro {

// What a server's start-up lines say about the GPU it uses.
struct GpuReport {
  bool no_usable_gpu = false;  // "warning: no usable GPU found": it runs on the CPU
  std::optional<std::string> device;
  std::optional<int> offloaded_layers;
  std::optional<int> total_layers;

  bool operator==(const GpuReport&) const = default;
};

// Adds what `line` tells to `report`. Device names come from the forms servers print
// ("ggml_vulkan: 0 = <name> (<driver>) | ...", "using device Vulkan0 (<name>) - ..."); the bare
// device id of a layer-assignment warning is taken only when nothing better is known.
void read_gpu_line(std::string_view line, GpuReport& report);

// The "backend-detail-event" payload: the back end the server really uses and what is known,
// with what the server chose itself ("slots", "context_per_slot") where it said.
nlohmann::json backend_detail(std::string_view backend, const GpuReport& report,
                              const ServerChoices& choices = {});

}  // namespace zelvoro
