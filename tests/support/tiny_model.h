#pragma once

#include <filesystem>

namespace zelvoro::testing {

// The tiny real model that ships with the project: llama, 2 blocks, 64 wide, 4 heads, F16, a
// 32,000-token vocabulary and a chat template; 9,246,336 bytes.
inline std::filesystem::path tiny_model_file() {
  return std::filesystem::path(ZELVORO_SOURCE_DIR) / "dist-template" / "models" /
         "tiny-random-llama.gguf";
}

}  // namespace zelvoro::testing
