#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "support/scratch_folder.h"

namespace zelvoro::testing {

inline void write_text_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
}

inline std::string read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text about paths written with "/" and placeholders, as this platform shows it: "{D}" stands
// for `folder`, "{exe}" for the server program's file name, and "/" becomes the platform's
// separator.
inline std::string expand_path_text(std::string text, const std::filesystem::path& folder) {
  auto replace = [&text](const std::string& token, const std::string& value) {
    for (std::size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += value.size()) {
      text.replace(at, token.size(), value);
    }
  };
  replace("{D}", platform::display_path(folder));
  replace("{exe}", "llama-server" + std::string(platform::kExecutableSuffix));
  if (std::filesystem::path::preferred_separator != '/') replace("/", "\\");
  return text;
}

// Where the stand-in server program is placed inside an executable folder, as the program
// expects to find the real one.
inline std::filesystem::path fake_server_path_in(const std::filesystem::path& folder) {
  return folder / "llama" / ("llama-server" + std::string(platform::kExecutableSuffix));
}

// Copies the stand-in server into `folder` as llama/llama-server; its script then goes to
// llama/fake-llama.script beside it.
inline std::filesystem::path install_fake_server(const std::filesystem::path& folder) {
  auto target = fake_server_path_in(folder);
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(ZELVORO_FAKE_SERVER, target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

inline void write_fake_script(const std::filesystem::path& folder, const std::string& script) {
  write_text_file(folder / "llama" / "fake-llama.script", script);
}

}  // namespace zelvoro::testing
