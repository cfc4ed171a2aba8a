/*
 * Feeds single lines of server output to failure_cause_in and compares the cause it returns, a
 * kind with a detail text, to the expected one. The table mixes lines that name a cause with lines
 * that must yield none, since a false match would blame a failure that did not happen. The plain
 * tests then start from ready-made causes: concerns_gpu separates the GPU kinds from the rest, and
 * explain_failure turns kind and detail into the text shown to the user. The tests share no state,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/diagnosis/failure_cause.h"

namespace zelvoro {
namespace {

struct CauseCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* line;
  // nullopt means the line must not count as a cause at all, which is different from a cause with
  // an empty detail.
  std::optional<FailureCause> cause;
};

class FailureCauseTest : public ::testing::TestWithParam<CauseCase> {};

TEST_P(FailureCauseTest, NamesTheCauseOfTheLine) {
  // Comparing the whole optional checks presence, kind and detail at once. The streamed line puts
  // the full input into the failure message.
  EXPECT_EQ(failure_cause_in(GetParam().line), GetParam().cause) << GetParam().line;
}

// What the detail holds depends on the kind. A taken port gives just the number, so "port: 58193"
// becomes "58193", with or without a leading timestamp. For a GGUF file that does not open, "(No
// such file or directory)" selects kModelMissing with the path alone, while "(Permission denied)"
// or no reason at all selects kModelUnreadable, keeping a given reason after the path. The
// kNotAModel rows lose their timestamp and level letter, whereas the memory and device rows keep
// the line whole. A path whose closing quote is missing gives no cause.
INSTANTIATE_TEST_SUITE_P(
    Lines, FailureCauseTest,
    ::testing::Values(
        CauseCase{"port_2026",
                  "0.00.008.205 E srv         start: couldn't bind HTTP server socket, hostname: "
                  "127.0.0.1, port: 58193",
                  FailureCause{FailureKind::kPortInUse, "58193"}},
        CauseCase{"port_2025",
                  "main: couldn't bind HTTP server socket, hostname: 127.0.0.1, port: 58189",
                  FailureCause{FailureKind::kPortInUse, "58189"}},
        CauseCase{
            "missing_model",
            "0.00.014.083 E gguf_init_from_file: failed to open GGUF file "
            "'/home/user/zelvoro/models/missing.gguf' (No such file or directory)",
            FailureCause{FailureKind::kModelMissing, "/home/user/zelvoro/models/missing.gguf"}},
        CauseCase{"unreadable_model",
                  "E gguf_init_from_file: failed to open GGUF file '/m/a.gguf' (Permission denied)",
                  FailureCause{FailureKind::kModelUnreadable, "/m/a.gguf (Permission denied)"}},
        CauseCase{"unopenable_model_2025",
                  "gguf_init_from_file: failed to open GGUF file '/m/a.gguf'",
                  FailureCause{FailureKind::kModelUnreadable, "/m/a.gguf"}},
        CauseCase{
            "chinese_model_path",
            "E gguf_init_from_file: failed to open GGUF file '/模型/甲.gguf' (No such file or "
            "directory)",
            FailureCause{FailureKind::kModelMissing, "/模型/甲.gguf"}},
        CauseCase{"bad_magic",
                  "0.00.01 E gguf_init_from_file_impl: invalid magic characters: 'this', expected "
                  "'GGUF'",
                  FailureCause{FailureKind::kNotAModel,
                               "gguf_init_from_file_impl: invalid magic characters: 'this', "
                               "expected 'GGUF'"}},
        CauseCase{"short_file", "E gguf_init_from_file_impl: failed to read magic",
                  FailureCause{FailureKind::kNotAModel,
                               "gguf_init_from_file_impl: failed to read magic"}},
        CauseCase{"newer_version",
                  "E gguf_init_from_file_impl: this GGUF file is version 9 but this software only "
                  "supports up to version 3",
                  FailureCause{FailureKind::kNotAModel,
                               "gguf_init_from_file_impl: this GGUF file is version 9 but this "
                               "software only supports up to version 3"}},
        CauseCase{"architecture",
                  "E llama_model_load: error loading model: error loading model architecture: "
                  "unknown model architecture: 'mamba9'",
                  FailureCause{FailureKind::kUnsupportedModel, "mamba9"}},
        CauseCase{"unknown_option", "error: invalid argument: --no-such-flag",
                  FailureCause{FailureKind::kUnknownOption, "--no-such-flag"}},
        CauseCase{"host_memory",
                  "E ggml_backend_cpu_buffer_type_alloc_buffer: failed to allocate buffer of size "
                  "512000000000",
                  FailureCause{FailureKind::kOutOfHostMemory,
                               "E ggml_backend_cpu_buffer_type_alloc_buffer: failed to allocate "
                               "buffer of size 512000000000"}},
        CauseCase{"device_memory",
                  "ggml_vulkan: Device memory allocation of size 8589934592 failed. "
                  "vk::Device::allocateMemory: ErrorOutOfDeviceMemory",
                  FailureCause{FailureKind::kOutOfDeviceMemory,
                               "ggml_vulkan: Device memory allocation of size 8589934592 failed. "
                               "vk::Device::allocateMemory: ErrorOutOfDeviceMemory"}},
        CauseCase{"device_lost", "ggml_vulkan: vk::Queue::submit: ErrorDeviceLost",
                  FailureCause{FailureKind::kGpuFailure,
                               "ggml_vulkan: vk::Queue::submit: ErrorDeviceLost"}},
        CauseCase{"ordinary_line", "0.00.203.100 I srv  llama_server: model loaded", std::nullopt},
        CauseCase{"cors_warning",
                  "W srv  llama_server: CORS is set to allow all origins ('*') and no API key is "
                  "set",
                  std::nullopt},
        CauseCase{"no_gpu_warning",
                  "warning: no usable GPU found, --gpu-layers option will be ignored",
                  std::nullopt},
        CauseCase{"unterminated_quote", "failed to open GGUF file '/m/a.gguf", std::nullopt},
        CauseCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// This plain test can share the suite name with the parameterized fixture, because gtest registers
// the latter under the prefix "Lines/".
TEST(FailureCauseTest, OnlyGpuCausesAllowTheCpuFallback) {
  // The kinds are listed by hand, so a new FailureKind is not covered until it is added here or to
  // the expectations below.
  for (auto kind :
       {FailureKind::kPortInUse, FailureKind::kModelMissing, FailureKind::kModelUnreadable,
        FailureKind::kNotAModel, FailureKind::kUnsupportedModel, FailureKind::kOutOfHostMemory,
        FailureKind::kUnknownOption}) {
    // The detail is empty on purpose: the kind must be enough to decide. The cast prints the
    // failing kind as its number.
    EXPECT_FALSE(concerns_gpu({kind, ""})) << static_cast<int>(kind);
  }
  // Running out of memory counts as a GPU matter only for device memory; kOutOfHostMemory is in
  // the list above.
  EXPECT_TRUE(concerns_gpu({FailureKind::kOutOfDeviceMemory, ""}));
  EXPECT_TRUE(concerns_gpu({FailureKind::kGpuFailure, ""}));
}

TEST(FailureCauseTest, TheExplanationNamesWhatTheUserMustFix) {
  // The full sentence is compared here, and the crash report test in launch_facts_test.cpp expects
  // the same one, so new wording has to change in both places.
  EXPECT_EQ(
      explain_failure({FailureKind::kPortInUse, "58088"}),
      "API 端口 58088 已被其他程序占用。请关闭占用该端口的程序，或在「设置」中更换 API 端口。");
  // For these kinds only the detail is pinned: the path or option must appear somewhere in the
  // text, while the wording around it may change freely.
  EXPECT_NE(explain_failure({FailureKind::kModelMissing, "/m/a.gguf"}).find("/m/a.gguf"),
            std::string::npos);
  EXPECT_NE(explain_failure({FailureKind::kUnknownOption, "--x"}).find("--x"), std::string::npos);
}

}  // namespace
}  // namespace zelvoro
