/*
 * Tests how a model file is turned into a ModelInfo and how split file names are parsed. Most
 * tests build small GGUF files with GgufWriter in a scratch folder, pass a path to
 * inspect_model_file and compare the derived fields or the exact problem text. The split tests
 * depend on file names and headers together, so split_part and part_name must be given matching
 * numbers unless a mismatch is what is being tested. The parser tests at the end work on names
 * alone and touch no files.
 */
#include "core/models/model_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/models/model_file_name.h"
#include "support/gguf_writer.h"
#include "support/scratch_folder.h"
#include "support/tiny_model.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using namespace zelvoro::testing;

TEST(ModelInfoTest, DescribesTheTinyRealModel) {
  ModelInfo info = inspect_model_file(tiny_model_file());
  EXPECT_TRUE(info.usable()) << info.problem;
  EXPECT_EQ(info.path, tiny_model_file());
  EXPECT_EQ(info.name, "tiny-random-llama");
  EXPECT_EQ(info.architecture, "llama");
  EXPECT_EQ(info.quantization, "F16");
  EXPECT_EQ(info.parameter_count, 4178240u);
  EXPECT_EQ(info.context_length, 2048u);
  EXPECT_EQ(info.block_count, 2u);
  EXPECT_EQ(info.embedding_length, 64u);
  EXPECT_EQ(info.head_count, 4u);
  EXPECT_EQ(info.head_count_kv, 4u);
  EXPECT_TRUE(info.has_chat_template);
  EXPECT_EQ(info.file_size, fs::file_size(tiny_model_file()));
  // A file that is not split counts as one part, not zero.
  EXPECT_EQ(info.split_count, 1u);
  // 2 layers x 4 heads x (16 + 16) wide keys and values x 2 bytes.
  EXPECT_EQ(info.kv_cache_bytes_per_token, 512u);
  // One more than the two blocks counted above.
  EXPECT_EQ(info.offloadable_layers, 3u);
}

// Metadata written into a file and what the description makes of it.
struct DescribeCase {
  // Becomes the suffix of the generated test name, so it must be unique in the list and use only
  // letters, digits and underscores.
  const char* name;
  GgufWriter file;
  std::string quantization;
  // Empty means that no estimate can be made, which is different from a cost of zero bytes.
  std::optional<std::uint64_t> kv_bytes_per_token;
  std::optional<std::uint64_t> head_count_kv;
  std::string problem;
};

class DescribeTest : public ::testing::TestWithParam<DescribeCase> {};

// Each case gets its own folder, and the file is called "m.gguf", a name without split numbering.
// The renamed_split_part case relies on this: only its header says that it belongs to a split
// model.
TEST_P(DescribeTest, DerivesWhatTheSettingsNeed) {
  ScratchFolder folder;
  GetParam().file.write(folder / "m.gguf");
  ModelInfo info = inspect_model_file(folder / "m.gguf");
  EXPECT_EQ(info.quantization, GetParam().quantization);
  EXPECT_EQ(info.kv_cache_bytes_per_token, GetParam().kv_bytes_per_token);
  EXPECT_EQ(info.head_count_kv, GetParam().head_count_kv);
  EXPECT_EQ(info.problem, GetParam().problem);
}

// Returns a new writer each time, so the keys one case chains on cannot leak into another.
GgufWriter llama() { return GgufWriter().text("general.architecture", "llama"); }

// Where no widths are given, a key or value is embedding length / heads wide: 4096 / 32 = 128 in
// the first case. In the jamba case 64 / 4 gives 16 + 16 = 32, the KV heads add up to 3 over the
// layers, and 3 x 32 x 2 is 192 bytes, while head_count_kv reports the largest entry, 2. A list of
// two entries for three blocks gives no estimate but still reports its largest entry. The raw
// split values need an explicit length of 2, because a std::string built from the bare literal
// would stop at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Files, DescribeTest,
    ::testing::Values(
        // 32 layers x 8 KV heads x (128 + 128) x 2 bytes: Llama 3 8B's 128 KiB a token.
        DescribeCase{"grouped_query_attention",
                     llama()
                         .u32("general.file_type", 15)
                         .u32("llama.block_count", 32)
                         .u32("llama.embedding_length", 4096)
                         .u32("llama.attention.head_count", 32)
                         .u32("llama.attention.head_count_kv", 8),
                     "Q4_K_M", 131072, 8, ""},
        DescribeCase{"kv_heads_default_to_the_heads",
                     llama()
                         .u32("llama.block_count", 2)
                         .u32("llama.embedding_length", 64)
                         .u32("llama.attention.head_count", 4),
                     "", 512, 4, ""},
        DescribeCase{"explicit_key_and_value_widths",
                     GgufWriter()
                         .text("general.architecture", "gemma")
                         .u32("gemma.block_count", 18)
                         .u32("gemma.embedding_length", 2048)
                         .u32("gemma.attention.head_count", 8)
                         .u32("gemma.attention.head_count_kv", 1)
                         .u32("gemma.attention.key_length", 256)
                         .u32("gemma.attention.value_length", 256),
                     "", 18 * 1 * 512 * 2, 1, ""},
        // Recurrent layers have no key/value heads and cost nothing per token.
        DescribeCase{"per_layer_heads_with_recurrent_layers",
                     GgufWriter()
                         .text("general.architecture", "jamba")
                         .u32("jamba.block_count", 4)
                         .u32("jamba.embedding_length", 64)
                         .u32_array("jamba.attention.head_count", {0, 4, 0, 4})
                         .u32_array("jamba.attention.head_count_kv", {0, 2, 0, 1}),
                     "", (2 + 1) * 32 * 2, 2, ""},
        DescribeCase{"per_layer_list_of_the_wrong_length",
                     llama()
                         .u32("llama.block_count", 3)
                         .u32("llama.embedding_length", 64)
                         .u32("llama.attention.head_count", 4)
                         .u32_array("llama.attention.head_count_kv", {1, 2}),
                     "", std::nullopt, 2, ""},
        DescribeCase{"no_heads_no_estimate",
                     GgufWriter()
                         .text("general.architecture", "mamba")
                         .u32("mamba.block_count", 64)
                         .u32("general.file_type", 1),
                     "F16", std::nullopt, std::nullopt, ""},
        DescribeCase{
            "quantization_from_the_tensors",
            llama().tensor("token_embd.weight", {4096, 100}, kQ8_0).tensor("norm", {4096}, kF32),
            "Q8_0", std::nullopt, std::nullopt, ""},
        DescribeCase{"unknown_file_type_falls_back_to_the_tensors",
                     llama().u32("general.file_type", 5).tensor("w", {256}, kQ4_K), "Q4_K",
                     std::nullopt, std::nullopt, ""},
        DescribeCase{"no_architecture", GgufWriter().text("general.name", "x"), "", std::nullopt,
                     std::nullopt, "缺少模型架构信息（general.architecture）"},
        DescribeCase{
            "renamed_split_part",
            llama()
                .raw_entry(gguf_string("split.no") + le32(kGgufUint16) + std::string("\0\0", 2))
                .raw_entry(gguf_string("split.count") + le32(kGgufUint16) + std::string("\2\0", 2)),
            "", std::nullopt, std::nullopt,
            "是分卷模型（共 2 部分）的一部分，但文件名被改过，llama-server 找不到其余部分"}),
    [](const auto& info) { return std::string(info.param.name); });

// A split model: its parts written as the conversion tool names them.
GgufWriter split_part(unsigned number, unsigned count) {
  // Only part 1 carries the model's own metadata and blocks; later parts have just the split keys
  // and one tensor. The assignment replaces the whole writer, so it has to come before any entry
  // is added.
  GgufWriter part;
  if (number == 1) part = small_model("llama", "Big Model", 2);
  // Parts are numbered from 1 in file names but from 0 in the header, so part 2 of 3 is written as
  // split.no 1 and split.count 3. Each value is two bytes, low byte first, with the high byte
  // fixed at zero, so count must stay below 256.
  part.raw_entry(gguf_string("split.no") + le32(kGgufUint16) +
                 std::string{static_cast<char>(number - 1), '\0'})
      .raw_entry(gguf_string("split.count") + le32(kGgufUint16) +
                 std::string{static_cast<char>(count), '\0'});
  // Gives every part 1000 parameters of its own, which lets a test see whether all parts were
  // added up.
  part.tensor("part" + std::to_string(number), {1000}, kF32);
  return part;
}

// Part 2 of 3 becomes "big-00002-of-00003.gguf". Even two ten-digit numbers need only 34 bytes
// with the terminator, so the buffer cannot cut a name short.
std::string part_name(unsigned number, unsigned count) {
  char name[64];
  std::snprintf(name, sizeof name, "big-%05u-of-%05u.gguf", number, count);
  return name;
}

class SplitModelTest : public ::testing::Test {
 protected:
  // Writes only the listed parts, though each header still states the full count. Leaving a number
  // out is how a test makes a part go missing.
  void write_parts(unsigned count, std::initializer_list<unsigned> numbers) {
    for (unsigned number : numbers)
      split_part(number, count).write(folder / part_name(number, count));
  }
  // Only parts that were written may be listed, since fs::file_size throws for a file that does
  // not exist.
  std::uint64_t size_of(std::initializer_list<unsigned> numbers, unsigned count) {
    std::uint64_t total = 0;
    for (unsigned number : numbers) total += fs::file_size(folder / part_name(number, count));
    return total;
  }
  ScratchFolder folder;
};

TEST_F(SplitModelTest, AllPartsMakeOneModel) {
  write_parts(3, {1, 2, 3});
  ModelInfo info = inspect_model_file(folder / part_name(1, 3));
  EXPECT_TRUE(info.usable()) << info.problem;
  EXPECT_EQ(info.path, folder / part_name(1, 3));
  EXPECT_EQ(info.split_count, 3u);
  EXPECT_EQ(info.name, "Big Model");
  EXPECT_EQ(info.file_size, size_of({1, 2, 3}, 3));
  // The first part's tensors (embeddings and two blocks) and one more in each part.
  EXPECT_EQ(info.parameter_count, 256u * 1000 + 2 * 256 * 256 + 3 * 1000);
}

// A missing part makes the model unusable but does not empty the description: the name still comes
// from part 1, and the size is the sum of the parts that are there.
TEST_F(SplitModelTest, MissingPartsAreNamed) {
  write_parts(4, {1, 3});
  ModelInfo info = inspect_model_file(folder / part_name(1, 4));
  EXPECT_EQ(info.problem, "缺少分卷：第 2、4 部分（共 4 部分）");
  EXPECT_EQ(info.file_size, size_of({1, 3}, 4));
  EXPECT_EQ(info.name, "Big Model");
}

// The path stays the one that was asked for. The caller is told to choose part 1 and is not
// silently moved to it, even though that part is present.
TEST_F(SplitModelTest, ALaterPartPointsToTheFirst) {
  write_parts(2, {1, 2});
  ModelInfo info = inspect_model_file(folder / part_name(2, 2));
  EXPECT_EQ(info.problem, "这是分卷模型的第 2 部分，请选择第 1 部分");
  EXPECT_EQ(info.path, folder / part_name(2, 2));
}

// Four bytes hold the magic and nothing after it, so reading the header fails. The reader's
// message is kept and the part's number is put in front of it.
TEST_F(SplitModelTest, ABrokenPartIsNamed) {
  write_parts(2, {1});
  folder.write(part_name(2, 2), "GGUF");
  ModelInfo info = inspect_model_file(folder / part_name(1, 2));
  EXPECT_EQ(info.problem, "第 2 部分：文件头不完整（文件被截断？）");
}

TEST_F(SplitModelTest, PartsThatDoNotBelongTogether) {
  split_part(1, 2).write(folder / part_name(1, 2));
  split_part(2, 3).write(folder / part_name(2, 2));  // says it is part 2 of 3
  ModelInfo info = inspect_model_file(folder / part_name(1, 2));
  EXPECT_EQ(info.problem, "第 2 部分的文件头与文件名不符");
}

// The folder has a model's extension, so the name alone cannot tell it from a file.
TEST(ModelInfoFileTest, MissingFileAndFolder) {
  ScratchFolder folder;
  EXPECT_EQ(inspect_model_file(folder / "gone.gguf").problem, "文件不存在");
  fs::create_directories(folder / "dir.gguf");
  EXPECT_EQ(inspect_model_file(folder / "dir.gguf").problem, "这是一个文件夹，不是模型文件");
}

// An empty split means that the name must be rejected as a split name.
struct SplitNameCase {
  const char* name;
  std::optional<SplitName> split;
};

class SplitNameTest : public ::testing::TestWithParam<SplitNameCase> {};

// The ASSERT ends the test when only one side has a value, so the comparisons below never
// dereference an empty optional. For a rejected name there is nothing more to compare.
TEST_P(SplitNameTest, Parses) {
  auto split = parse_split_name(GetParam().name);
  ASSERT_EQ(split.has_value(), GetParam().split.has_value());
  if (!split) return;
  EXPECT_EQ(split->prefix, GetParam().split->prefix);
  EXPECT_EQ(split->number, GetParam().split->number);
  EXPECT_EQ(split->count, GetParam().split->count);
}

// An accepted name has a non-empty prefix, two numbers of exactly five digits joined by "-of-",
// and a gguf extension in either case. The part number runs from 1 to the count, so 0 of 3 and 4
// of 3 are refused while 99999 of 99999 passes.
INSTANTIATE_TEST_SUITE_P(
    Names, SplitNameTest,
    ::testing::Values(SplitNameCase{"qwen-72b-q4-00001-of-00003.gguf",
                                    SplitName{"qwen-72b-q4", 1, 3}},
                      SplitNameCase{"模型-00002-of-00002.GGUF", SplitName{"模型", 2, 2}},
                      SplitNameCase{"a-99999-of-99999.gguf", SplitName{"a", 99999, 99999}},
                      SplitNameCase{"-00001-of-00003.gguf", std::nullopt},
                      SplitNameCase{"a-00000-of-00003.gguf", std::nullopt},
                      SplitNameCase{"a-00004-of-00003.gguf", std::nullopt},
                      SplitNameCase{"a-0001-of-00003.gguf", std::nullopt},
                      SplitNameCase{"a-00001-of-00003.bin", std::nullopt},
                      SplitNameCase{"a-0000x-of-00003.gguf", std::nullopt},
                      SplitNameCase{"a_00001_of_00003.gguf", std::nullopt},
                      SplitNameCase{"plain.gguf", std::nullopt}));

}  // namespace
}  // namespace zelvoro
