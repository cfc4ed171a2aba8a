#pragma once

#include <cstdint>
#include <string>

namespace zelvoro {

// How the inference server is to be started. A plain value: every user loads its own copy
// from config.json. No field is range-checked or normalised here; the API key is checked where
// it is saved and where it is handed to the server (core/api_key).
struct ServerConfig {
  std::string model_path;
  std::string llama_path;
  std::string host = "0.0.0.0";
  std::uint32_t context_size = 4096;
  std::uint32_t batch_size = 512;
  std::uint32_t gpu_layers = 99;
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
  // The model hub the download page talks to (HF_ENDPOINT overrides it), and the user's access
  // token there for gated and private repositories (empty: none; HF_TOKEN stands in). Files
  // written before these keys existed lack them: they read as these defaults.
  std::string hub_endpoint = "https://huggingface.co";
  std::string hub_token;

  bool operator==(const ServerConfig&) const = default;
};

}  // namespace zelvoro
