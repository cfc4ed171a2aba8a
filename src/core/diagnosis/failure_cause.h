#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvoro {

// Why a server ended, as far as one line of its output tells. Only causes with a fix the
// user can apply are named; everything else stays unexplained.
enum class FailureKind {
  kPortInUse,          // detail: the port
  kModelMissing,       // detail: the path
  kModelUnreadable,    // detail: the path and the system's reason
  kNotAModel,          // detail: the reader's complaint
  kUnsupportedModel,   // detail: the architecture name
  kOutOfHostMemory,    // detail: the line
  kOutOfDeviceMemory,  // detail: the line
  kUnknownOption,      // detail: the option
  kGpuFailure,         // detail: the line
};

struct FailureCause {
  FailureKind kind;
  std::string detail;

  bool operator==(const FailureCause&) const = default;
};

// The cause that `line` (one line of the server's output, without its line end) names, if any.
std::optional<FailureCause> failure_cause_in(std::string_view line);

// Whether starting again on the CPU back end could help: only a cause that lies with the GPU.
bool concerns_gpu(const FailureCause& cause);

// The explanation for the user: what went wrong and what to do, in one or two sentences.
std::string explain_failure(const FailureCause& cause);

}  // namespace zelvoro
