#pragma once

#include <string>

namespace zelvoro::testing {

// config.json as a fresh installation writes it, byte for byte.
inline const std::string kDefaultConfigText =
    "{\n"
    "  \"model_path\": \"\",\n"
    "  \"llama_path\": \"\",\n"
    "  \"host\": \"0.0.0.0\",\n"
    "  \"context_size\": 0,\n"
    "  \"batch_size\": 512,\n"
    "  \"gpu_layers\": -1,\n"
    "  \"temperature\": 0.1,\n"
    "  \"top_p\": 0.7,\n"
    "  \"repeat_penalty\": 1.05,\n"
    "  \"api_port\": 58088,\n"
    "  \"cpu_threads\": 4,\n"
    "  \"backend\": \"vulkan\",\n"
    "  \"api_key\": \"\",\n"
    "  \"start_with_session\": false,\n"
    "  \"start_server_on_launch\": false,\n"
    "  \"serve_mode\": \"single\",\n"
    "  \"models_max\": 0,\n"
    "  \"model_settings\": {}\n"
    "}";

// config.json as versions before the later keys wrote it: the first twelve keys only.
inline const std::string kTwelveKeyConfigText = [] {
  std::string text = kDefaultConfigText;
  const std::string later = ",\n  \"api_key\": \"\"";
  return text.substr(0, text.find(later)) + "\n}";
}();

// The text with the first occurrence of `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

inline std::string default_text_with(const std::string& from, const std::string& to) {
  return replaced(kDefaultConfigText, from, to);
}

// The default text with "你好" in GBK in its model path, as a Windows tool on a Chinese system
// writes a path: bytes that are not UTF-8.
inline const std::string kGbkConfigText =
    default_text_with("\"model_path\": \"", "\"model_path\": \"\xC4\xE3\xBA\xC3");

}  // namespace zelvoro::testing
