/*
 * Compares one line of server output with known phrases and turns the first hit into a kind and a
 * detail, which explain_failure then words for the user. The helpers keep no state, so each line
 * is judged on its own and a cause spread over two lines is not put together. A detail is text cut
 * from the line or the whole line, depending on the kind. The phrases are matched exactly,
 * including upper and lower case, so they have to follow the server's wording.
 */
#include "core/diagnosis/failure_cause.h"

#include <array>
#include <cctype>

namespace zelvoro {
namespace {

// The text between `open` and the next `close` after it, when both are there.
std::optional<std::string_view> between(std::string_view line, std::string_view open,
                                        std::string_view close) {
  std::size_t start = line.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  // The search starts behind the opening text because that may itself contain the closing one:
  // "unknown model architecture: '" ends in the very quote that is looked for.
  std::size_t end = line.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(start, end - start);
}

// Stops at the first character that is not a digit, so "port: 8080, x" gives "8080". Without the
// label, or without a digit right after it, the result is empty.
std::string digits_after(std::string_view line, std::string_view label) {
  std::size_t at = line.find(label);
  if (at == std::string_view::npos) return {};
  std::string digits;
  // std::isdigit is undefined for negative values, which bytes of UTF-8 text can have as plain
  // char, hence the cast.
  for (at += label.size(); at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]));
       ++at) {
    digits += line[at];
  }
  return digits;
}

bool contains(std::string_view line, std::string_view part) {
  return line.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view line, std::initializer_list<std::string_view> parts) {
  for (auto part : parts) {
    if (contains(line, part)) return true;
  }
  return false;
}

std::optional<FailureCause> model_open_failure(std::string_view line) {
  // "failed to open GGUF file '<path>' (<reason>)"; servers of 2025 give no reason.
  auto path = between(line, "failed to open GGUF file '", "'");
  if (!path) return std::nullopt;
  // The reason is looked for only behind the path and its closing quote, so that parentheses in a
  // name such as "/m/model (1).gguf" are not taken for it.
  std::string_view after = line.substr(line.find(*path) + path->size() + 1);
  auto reason = between(after, "(", ")");
  if (reason && *reason == "No such file or directory") {
    return FailureCause{FailureKind::kModelMissing, std::string(*path)};
  }
  // Any other reason, or none, ends up here; the path stands alone when the line gives no reason.
  std::string detail(*path);
  if (reason) detail += " (" + std::string(*reason) + ")";
  return FailureCause{FailureKind::kModelUnreadable, detail};
}

// What the GGUF reader says when the bytes are not a model it can read.
constexpr std::array<std::string_view, 9> kNotAModelSigns{
    "invalid magic characters",
    "failed to read magic",
    "bad GGUF version",
    "GGUFv1 is no longer supported",
    "but this software only supports up to version",
    "failed to read header",
    "failed to read key-value pairs",
    "failed to read tensor info",
    "failed to read tensor data"};

std::optional<FailureCause> not_a_model(std::string_view line) {
  for (auto sign : kNotAModelSigns) {
    std::size_t at = line.find(sign);
    if (at == std::string_view::npos) continue;
    // From the reader's own function name on: "gguf_init_from_file_impl: invalid magic ...".
    std::size_t from = line.rfind("gguf_", at);
    // What comes before the function name, such as a time and a level letter, is dropped. Without
    // such a name the detail begins at the sign itself.
    return FailureCause{FailureKind::kNotAModel,
                        std::string(line.substr(from == std::string_view::npos ? at : from))};
  }
  return std::nullopt;
}

// A line must speak of a failed allocation to count at all; words that point to the device then
// only choose the kind. "ggml_vulkan: failed to allocate" is device memory, "failed to allocate"
// alone is host memory, and "ggml_vulkan: 0 = ..." is no failure. "OutOfDeviceMemory" stands in
// both lists and so is enough by itself.
std::optional<FailureCause> out_of_memory(std::string_view line) {
  bool device = contains_any(line, {"ErrorOutOfDeviceMemory", "OutOfDeviceMemory", "ggml_vulkan",
                                    "Vulkan", "vk::", "device memory"});
  bool memory = contains_any(
      line, {"failed to allocate", "unable to allocate", "out of memory", "OutOfDeviceMemory",
             "OutOfHostMemory", "bad_alloc", "cannot allocate memory", "Cannot allocate memory"});
  if (!memory) return std::nullopt;
  return FailureCause{device ? FailureKind::kOutOfDeviceMemory : FailureKind::kOutOfHostMemory,
                      std::string(line)};
}

}  // namespace

// The order of the tests matters, since the first hit decides: a line with both "out of memory"
// and "ErrorInitializationFailed" is reported as a lack of memory, not as a general GPU failure.
std::optional<FailureCause> failure_cause_in(std::string_view line) {
  if (contains(line, "couldn't bind HTTP server socket")) {
    return FailureCause{FailureKind::kPortInUse, digits_after(line, "port: ")};
  }
  if (auto cause = model_open_failure(line)) return cause;
  if (auto cause = not_a_model(line)) return cause;
  if (auto arch = between(line, "unknown model architecture: '", "'")) {
    return FailureCause{FailureKind::kUnsupportedModel, std::string(*arch)};
  }
  constexpr std::string_view kInvalidArgument = "error: invalid argument: ";
  if (std::size_t at = line.find(kInvalidArgument); at != std::string_view::npos) {
    // Everything up to the end of the line is kept, so "error: invalid argument: --foo" gives
    // "--foo".
    return FailureCause{FailureKind::kUnknownOption,
                        std::string(line.substr(at + kInvalidArgument.size()))};
  }
  if (auto cause = out_of_memory(line)) return cause;
  if (contains_any(line, {"ErrorDeviceLost", "device lost", "ErrorInitializationFailed",
                          "ErrorIncompatibleDriver"})) {
    return FailureCause{FailureKind::kGpuFailure, std::string(line)};
  }
  return std::nullopt;
}

bool concerns_gpu(const FailureCause& cause) {
  // Host memory is left out, so the choice that out_of_memory makes between its two kinds also
  // decides the answer here.
  return cause.kind == FailureKind::kOutOfDeviceMemory || cause.kind == FailureKind::kGpuFailure;
}

std::string explain_failure(const FailureCause& cause) {
  switch (cause.kind) {
    case FailureKind::kPortInUse:
      return "API 端口 " + cause.detail +
             " 已被其他程序占用。请关闭占用该端口的程序，或在「设置」中更换 API 端口。";
    case FailureKind::kModelMissing:
      return "找不到模型文件: " + cause.detail + "。请在「设置」中重新选择模型。";
    case FailureKind::kModelUnreadable:
      return "无法读取模型文件: " + cause.detail + "。请检查文件权限，或在「设置」中重新选择模型。";
    case FailureKind::kNotAModel:
      return "所选文件不是有效的 GGUF 模型 (" + cause.detail +
             ")。文件可能已损坏或下载不完整，请重新下载或选择其他模型。";
    case FailureKind::kUnsupportedModel:
      return "此版本的 llama-server 不支持模型架构 \"" + cause.detail +
             "\"。请更新 llama-server，或选择其他模型。";
    // The two memory texts leave out the detail, which for these kinds is the whole line of
    // output.
    case FailureKind::kOutOfHostMemory:
      return "内存不足，无法加载模型或分配上下文。请减小上下文长度，或选择更小的模型。";
    case FailureKind::kOutOfDeviceMemory:
      return "显存不足，无法加载模型或分配上下文。请减少 GPU "
             "层数、减小上下文长度，或选择更小的模型。";
    case FailureKind::kUnknownOption:
      return "llama-server 不认识参数 " + cause.detail +
             "，它的版本可能比 Zelvoro 需要的旧。请更新 llama-server。";
    case FailureKind::kGpuFailure:
      return "GPU 出错: " + cause.detail;
  }
  // Reached only by a value that is none of the enumerators; a new kind needs a case above or its
  // explanation is empty.
  return {};
}

}  // namespace zelvoro
