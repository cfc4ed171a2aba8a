#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/server_config.h"

namespace zelvoro {

// One flag of the server's command line and its value.
struct ArgumentPair {
  std::string flag;
  std::string value;
};

// The server's arguments in their fixed order: the model, host, port, "-c" unless the context
// is automatic, batch, sampling and threads; then "-ngl" for "vulkan" unless the layers are
// automatic, or "--device none" for the CPU.
std::vector<ArgumentPair> build_arguments(const std::filesystem::path& model,
                                          const ServerConfig& config, std::string_view backend);

// The pairs as the program receives them: each flag and each value an argument of its own.
std::vector<std::string> flatten_arguments(const std::vector<ArgumentPair>& pairs);

// The pairs as the log shows them: "flag=value" separated by single blanks, nothing quoted.
std::string format_arguments_for_log(const std::vector<ArgumentPair>& pairs);

// The shortest decimal that reads back as the same 32-bit float, never with an exponent:
// 0.1f gives "0.1", 1.0f gives "1".
std::string format_float(float value);

}  // namespace zelvoro
