/*
 * Checks how read_gpu_line gathers facts about the GPU from server output into one GpuReport, and
 * how backend_detail turns such a report into JSON. The report is passed by reference and filled
 * line by line, so a case may need several lines, and their order can matter for the device name.
 * Lines that are malformed or make no sense must leave the report equal to a default one.
 */
#include "core/diagnosis/gpu_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvoro {
namespace {

struct GpuCase {
  const char* label;
  std::vector<std::string> lines;
  GpuReport expected;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of GpuCase. It
// makes messages show the label instead of the raw bytes of the row.
void PrintTo(const GpuCase& row, std::ostream* out) { *out << row.label; }

class GpuReportTest : public ::testing::TestWithParam<GpuCase> {};

TEST_P(GpuReportTest, ReadsWhatTheLinesTell) {
  GpuReport report;
  // The same report goes through every line of the case, so later lines add to or replace what
  // earlier ones set.
  for (const auto& line : GetParam().lines) read_gpu_line(line, report);
  EXPECT_EQ(report, GetParam().expected);
}

// Expected values are no_usable_gpu, device name, offloaded layers and total layers, in that
// order. In bare_id_only_when_nothing_better the first line sets "Vulkan0", the second replaces it
// with the llvmpipe name, and the third must not bring the bare id back. A device name ends before
// " | ", and an offload count above its total, such as 34/33, is dropped together with the total.
INSTANTIATE_TEST_SUITE_P(
    Lines, GpuReportTest,
    ::testing::Values(
        GpuCase{"no_gpu",
                {"warning: no usable GPU found, --gpu-layers option will be ignored"},
                {true, std::nullopt, std::nullopt, std::nullopt}},
        GpuCase{"device_list_and_offload",
                {"ggml_vulkan: Found 1 Vulkan devices:",
                 "ggml_vulkan: 0 = NVIDIA GeForce RTX 3060 (NVIDIA) | uma: 0 | fp16: 1",
                 "load_tensors: offloaded 33/33 layers to GPU"},
                {false, "NVIDIA GeForce RTX 3060 (NVIDIA)", 33, 33}},
        GpuCase{"using_device",
                {"llama_model_load_from_file_impl: using device Vulkan0 (Radeon (TM) 780M) - "
                 "7800 MiB free"},
                {false, "Radeon (TM) 780M", std::nullopt, std::nullopt}},
        GpuCase{"bare_id_only_when_nothing_better",
                {"W resolve_fused_ops: layer 0 is assigned to device Vulkan0 but Flash Attention",
                 "ggml_vulkan: 0 = llvmpipe (LLVM 15.0.6, 256 bits)",
                 "W resolve_fused_ops: layer 1 is assigned to device Vulkan0 but Flash Attention"},
                {false, "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt, std::nullopt}},
        GpuCase{"bare_id",
                {"W resolve_fused_ops: layer 0 is assigned to device Vulkan0 but Flash Attention"},
                {false, "Vulkan0", std::nullopt, std::nullopt}},
        // Hostile or broken output changes nothing.
        GpuCase{"more_offloaded_than_there_are", {"offloaded 34/33 layers to GPU"}, {}},
        GpuCase{"numbers_too_big", {"offloaded 99999999999/99999999999 layers to GPU"}, {}},
        GpuCase{"negative", {"offloaded -1/33 layers to GPU"}, {}},
        GpuCase{"no_numbers", {"offloaded /33 layers to GPU", "offloaded layers to GPU"}, {}},
        GpuCase{"empty_name", {"ggml_vulkan: 0 =  | uma: 0"}, {}},
        GpuCase{"overlong_name", {"ggml_vulkan: 0 = " + std::string(300, 'x')}, {}},
        GpuCase{"unclosed_using_device", {"using device Vulkan0 (no end"}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BackendDetailTest, SaysWhatIsKnownForTheBackEndInUse) {
  GpuReport used{false, "llvmpipe", 3, 3};
  EXPECT_EQ(backend_detail("vulkan", used),
            (nlohmann::json{
                {"backend", "vulkan"}, {"device", "llvmpipe"}, {"offloaded", 3}, {"total", 3}}));
  // Fields the report does not know are left out of the JSON altogether, not written as null.
  EXPECT_EQ(backend_detail("cpu", GpuReport{}), (nlohmann::json{{"backend", "cpu"}}));
  GpuReport none{true, std::nullopt, std::nullopt, std::nullopt};
  auto detail = backend_detail("cpu", none);
  EXPECT_EQ(detail["backend"], "cpu");
  // Only part of the reason is compared, so the text around the server's own phrase may change.
  EXPECT_NE(detail["reason"].get<std::string>().find("no usable GPU found"), std::string::npos);
}

}  // namespace
}  // namespace zelvoro
