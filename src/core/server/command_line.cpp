#include "core/server/command_line.h"

#include <charconv>

#include "core/platform/paths.h"

namespace zelvoro {

std::string format_float(float value) {
  // Fixed notation with no precision asks for the shortest text that reads back exactly.
  char text[128];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

std::vector<ArgumentPair> build_arguments(const std::filesystem::path& model,
                                          const ServerConfig& config, std::string_view backend) {
  std::vector<ArgumentPair> pairs{
      {"-m", platform::display_path(model)},
      {"--host", config.host},
      {"--port", std::to_string(config.api_port)},
  };
  // An automatic context and automatic GPU layers are left out: the server fits only what the
  // user did not set.
  if (config.context_size != kAutomaticContext) {
    pairs.push_back({"-c", std::to_string(config.context_size)});
  }
  pairs.insert(pairs.end(), {
                                {"-b", std::to_string(config.batch_size)},
                                {"--temp", format_float(config.temperature)},
                                {"--top-p", format_float(config.top_p)},
                                {"--repeat-penalty", format_float(config.repeat_penalty)},
                                {"--threads", std::to_string(config.cpu_threads)},
                            });
  if (backend == "vulkan") {
    if (config.gpu_layers >= 0) pairs.push_back({"-ngl", std::to_string(config.gpu_layers)});
  } else {
    // A server with a GPU back end puts layers on the GPU by itself unless told otherwise; the
    // CPU back end (the fallback from a failed Vulkan start too) must not touch the GPU.
    pairs.push_back({"--device", "none"});
  }
  return pairs;
}

std::vector<std::string> flatten_arguments(const std::vector<ArgumentPair>& pairs) {
  std::vector<std::string> arguments;
  for (const auto& pair : pairs) {
    arguments.push_back(pair.flag);
    arguments.push_back(pair.value);
  }
  return arguments;
}

std::string format_arguments_for_log(const std::vector<ArgumentPair>& pairs) {
  std::string line;
  for (const auto& pair : pairs) {
    if (!line.empty()) line += ' ';
    line += pair.flag + "=" + pair.value;
  }
  return line;
}

}  // namespace zelvoro
