#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelvoro {

// What "自动" means for the two numbers that can leave the choice to the server: the values
// llama.cpp itself uses for them. An automatic context is the model's trained length, shrunk
// where memory is short; automatic GPU layers are as many as fit in the GPU's free memory.
inline constexpr std::uint32_t kAutomaticContext = 0;
inline constexpr std::int32_t kAutomaticGpuLayers = -1;

// The two ways of serving (`serve_mode`): one model given to the server, or the server as a
// router over every model of the library, loading and unloading them on request.
inline constexpr std::string_view kServeSingle = "single";
inline constexpr std::string_view kServeLibrary = "library";

// What the user set for one model of the library, in place of the general settings.
struct ModelSettings {
  std::optional<std::uint32_t> context_size;
  std::optional<std::int32_t> gpu_layers;
  bool operator==(const ModelSettings&) const = default;
};

// How the inference server is to be started. A plain value: every user loads its own copy
// from config.json. No field is range-checked or normalised here; the API key is checked where
// it is saved and where it is handed to the server (core/api_key).
struct ServerConfig {
  std::string model_path;
  std::string llama_path;
  std::string host = "0.0.0.0";
  // New configurations leave both to the server; files keep the numbers they hold.
  std::uint32_t context_size = kAutomaticContext;
  std::uint32_t batch_size = 512;
  std::int32_t gpu_layers = kAutomaticGpuLayers;
  float temperature = 0.1f;
  float top_p = 0.7f;
  float repeat_penalty = 1.05f;
  std::uint16_t api_port = 58088;
  std::uint32_t cpu_threads = 4;
  std::string backend = "vulkan";
  // Empty: the server's API takes every caller. Otherwise a caller must present this key.
  std::string api_key;
  // Desktop integration. Files written before these keys existed lack them: they read as off.
  bool start_with_session = false;      // an autostart entry starts Zelvoro with the session
  bool start_server_on_launch = false;  // Zelvoro starts the server as soon as it has started
  // Library mode. Files written before these keys existed serve one model.
  std::string serve_mode = std::string(kServeSingle);
  // The most models loaded at once; 0 follows the machine's memory.
  std::uint32_t models_max = 0;
  // Per model of the library, by the name it is served under.
  std::map<std::string, ModelSettings> model_settings = {};

  bool operator==(const ServerConfig&) const = default;
};

}  // namespace zelvoro
