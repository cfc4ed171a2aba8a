/*
 * Reads GGUF headers from a real small model, from files built in memory by GgufWriter and from
 * hand-made broken bytes, and compares the header fields or the exact reason for a refusal. The
 * valid cases share one test that also checks the file size the header calls for; the broken ones
 * share another. A third group uses ZeroTailSource, which claims a huge size without storing it,
 * to show that the reader gets by with very few reads. Most cases pass through read_bytes, so they
 * need no files on disk.
 */
#include "core/models/gguf_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/gguf_writer.h"
#include "support/scratch_folder.h"
#include "support/tiny_model.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using namespace zelvoro::testing;

// Goes through the same read_gguf_header as a file does, with just the source of the bytes
// exchanged.
Result<GgufHeader> read_bytes(const std::string& bytes) {
  MemoryByteSource source(bytes);
  return read_gguf_header(source);
}

TEST(GgufReaderTest, ReadsTheTinyRealModel) {
  auto header = read_gguf_header(tiny_model_file());
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->version, 3u);
  EXPECT_EQ(header->architecture, "llama");
  EXPECT_EQ(header->name, "tiny-random-llama");
  EXPECT_EQ(header->size_label, "");
  EXPECT_EQ(header->file_type, 1u);
  EXPECT_TRUE(header->has_chat_template);
  EXPECT_EQ(header->context_length, 2048u);
  EXPECT_EQ(header->block_count, 2u);
  EXPECT_EQ(header->embedding_length, 64u);
  // A head count is a list because some models give one number for each layer; a single number
  // becomes a list of one.
  EXPECT_EQ(header->head_count, std::vector<std::uint64_t>{4});
  EXPECT_EQ(header->head_count_kv, std::vector<std::uint64_t>{4});
  // A number the header does not hold comes back as nullopt, which keeps it apart from a stored
  // zero.
  EXPECT_EQ(header->key_length, std::nullopt);
  EXPECT_EQ(header->split_count, std::nullopt);
  // Two embeddings, two blocks of nine tensors and the output norm: 2 + 18 + 1.
  EXPECT_EQ(header->tensor_count, 21u);
  // Two 32000 x 64 embeddings, two blocks of 4 attention, 3 feed-forward and 2 norm tensors,
  // and the output norm.
  EXPECT_EQ(header->parameter_count,
            2u * 32000 * 64 + 2 * (4 * 64 * 64 + 3 * 64 * 128 + 2 * 64) + 64);
  EXPECT_EQ(header->main_tensor_type, 1u);  // F16
  // The size worked out from the tensor table must match the real file to the byte; a larger
  // result would report a complete download as cut short.
  EXPECT_EQ(header->required_size, fs::file_size(tiny_model_file()));
}

// A file written with chosen metadata and what the reader must make of it.
struct WrittenCase {
  const char* name;
  GgufWriter file;
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they
  // compare with has to be written inside them.
  void (*check)(const GgufHeader&);
};

class WrittenHeaderTest : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(WrittenHeaderTest, ReadsWhatWasWritten) {
  // Built once and kept in a local, so the same bytes are read and then measured for the size
  // check below.
  std::string bytes = GetParam().file.file();
  auto header = read_bytes(bytes);
  // Stops here on a refusal, since all that follows reads through the result.
  ASSERT_TRUE(header) << header.error();
  // Without tensors the file needs no padding after the header.
  EXPECT_EQ(header->required_size,
            header->tensor_count > 0 ? bytes.size() : GetParam().file.header().size());
  GetParam().check(*header);
}

// Each row writes just the keys it is about, and the order of the calls is the order in the file.
// Keys under an architecture's name, such as "qwen2.block_count", count when
// "general.architecture" names that architecture.
INSTANTIATE_TEST_SUITE_P(
    Files, WrittenHeaderTest,
    ::testing::Values(
        WrittenCase{"grouped_query_attention",
                    GgufWriter()
                        .text("general.architecture", "qwen2")
                        .text("general.name", "Qwen2.5 7B Instruct")
                        .text("general.size_label", "7B")
                        .u32("general.file_type", 15)
                        .u32("qwen2.context_length", 32768)
                        .u32("qwen2.block_count", 28)
                        .u32("qwen2.embedding_length", 3584)
                        .u32("qwen2.attention.head_count", 28)
                        .u32("qwen2.attention.head_count_kv", 4)
                        .tensor("token_embd.weight", {3584, 10}, kQ4_K),
                    [](const GgufHeader& h) {
                      EXPECT_EQ(h.architecture, "qwen2");
                      EXPECT_EQ(h.name, "Qwen2.5 7B Instruct");
                      EXPECT_EQ(h.size_label, "7B");
                      // The file type 15 and the tensor type 12 further down come from two
                      // separate numberings, so the one cannot be worked out from the other by
                      // comparing them.
                      EXPECT_EQ(h.file_type, 15u);
                      EXPECT_EQ(h.context_length, 32768u);
                      EXPECT_EQ(h.block_count, 28u);
                      EXPECT_EQ(h.head_count, std::vector<std::uint64_t>{28});
                      EXPECT_EQ(h.head_count_kv, std::vector<std::uint64_t>{4});
                      EXPECT_FALSE(h.has_chat_template);
                      // 3584 x 10 elements; the count is of elements, not of the bytes they take
                      // when quantised.
                      EXPECT_EQ(h.parameter_count, 35840u);
                      EXPECT_EQ(h.main_tensor_type, 12u);
                    }},
        WrittenCase{"architecture_named_after_its_numbers",
                    GgufWriter()
                        .u32("phi3.block_count", 32)
                        .u32("phi3.context_length", 131072)
                        .u32("llama.block_count", 7)
                        .text("general.architecture", "phi3"),
                    [](const GgufHeader& h) {
                      // The numbers stand before the key that names the architecture, so the
                      // reader has to hold them until it knows whose they are. The 7 under "llama"
                      // must then be ignored.
                      EXPECT_EQ(h.block_count, 32u);
                      EXPECT_EQ(h.context_length, 131072u);
                    }},
        WrittenCase{"numbers_of_other_widths_and_signs",
                    GgufWriter()
                        .text("general.architecture", "gemma")
                        .raw_entry(gguf_string("gemma.block_count") + le32(kGgufUint16) +
                                   std::string("\x12\x00", 2))
                        .i32("gemma.context_length", 8192)
                        .u64("gemma.embedding_length", 2048)
                        .i32("gemma.attention.head_count", -8)
                        .u32("gemma.attention.key_length", 256)
                        .u32("gemma.attention.value_length", 256),
                    [](const GgufHeader& h) {
                      // The two bytes 12 00 are a little-endian 16 bit number, 0x12 = 18. They are
                      // written with an explicit length because a plain literal would end at the
                      // zero byte.
                      EXPECT_EQ(h.block_count, 18u);
                      // Stored as a signed number; a signed type is accepted as long as the value
                      // is not negative.
                      EXPECT_EQ(h.context_length, 8192u);
                      EXPECT_EQ(h.embedding_length, 2048u);
                      EXPECT_TRUE(h.head_count.empty());  // negative: not a count
                      EXPECT_EQ(h.key_length, 256u);
                      EXPECT_EQ(h.value_length, 256u);
                    }},
        WrittenCase{"per_layer_head_counts",
                    GgufWriter()
                        .text("general.architecture", "openelm")
                        .u32("openelm.block_count", 3)
                        .u32_array("openelm.attention.head_count", {12, 16, 20})
                        .u32_array("openelm.attention.head_count_kv", {3, 4, 5}),
                    [](const GgufHeader& h) {
                      // One entry for each of the three blocks, kept in file order and not reduced
                      // to a single number.
                      EXPECT_EQ(h.head_count, (std::vector<std::uint64_t>{12, 16, 20}));
                      EXPECT_EQ(h.head_count_kv, (std::vector<std::uint64_t>{3, 4, 5}));
                    }},
        WrittenCase{"version_2_and_a_wider_alignment",
                    GgufWriter()
                        .version(2)
                        .alignment(64)
                        .text("general.architecture", "llama")
                        .tensor("a", {64}, kF32)
                        .tensor("b", {100}, kF16),
                    [](const GgufHeader& h) {
                      // Version 2 is read like version 3. The alignment of 64 moves the start of
                      // the data and of the second tensor, which the shared size check covers.
                      EXPECT_EQ(h.version, 2u);
                      EXPECT_EQ(h.tensor_count, 2u);
                      // 64 + 100 elements. The larger count is F16, but the main type goes by
                      // bytes, so F32 wins.
                      EXPECT_EQ(h.parameter_count, 164u);
                      EXPECT_EQ(h.main_tensor_type, 0u);  // 256 bytes of F32, 200 of F16
                    }},
        WrittenCase{"long_and_invalid_texts",
                    GgufWriter()
                        .text("general.architecture", "llama")
                        .text("general.name", std::string(300, 'x'))
                        .text("general.size_label", "7B\xFF"),
                    [](const GgufHeader& h) {
                      // Cut at 256 bytes, with an ellipsis to show it. In the next case 255
                      // letters are followed by a three-byte character; a cut at 256 would leave
                      // one byte of it, so the whole character is dropped.
                      EXPECT_EQ(h.name, std::string(256, 'x') + "…");
                      // 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, so the text handed
                      // on is valid.
                      EXPECT_EQ(h.size_label, "7B\xEF\xBF\xBD");
                    }},
        WrittenCase{"long_name_cut_before_a_split_character",
                    GgufWriter()
                        .text("general.architecture", "llama")
                        .text("general.name", std::string(255, 'x') + "模型"),
                    [](const GgufHeader& h) { EXPECT_EQ(h.name, std::string(255, 'x') + "…"); }},
        WrittenCase{"skipped_arrays_and_unknown_tensor_types",
                    GgufWriter()
                        .text("general.architecture", "llama")
                        .text_array("tokenizer.ggml.tokens", {"<s>", "</s>", "a", ""})
                        .u32_array("tokenizer.ggml.token_type", {1, 2, 3, 4})
                        .text("tokenizer.chat_template", "{{ x }}")
                        .raw_tensor(gguf_string("odd") + le32(1) + le64(10) + le32(31) + le64(0)),
                    [](const GgufHeader& h) {
                      // The template comes after two arrays the reader skips, so this also shows
                      // that it skipped exactly their length.
                      EXPECT_TRUE(h.has_chat_template);
                      // The tensor has a type number the reader does not know. Its 10 elements are
                      // still counted, but without a known type there is no main type to name, and
                      // the file is not refused.
                      EXPECT_EQ(h.parameter_count, 10u);
                      EXPECT_EQ(h.main_tensor_type, std::nullopt);
                    }},
        // Lengths that straddle the reader's reads, a token longer than one read, empty
        // tokens, and the keys after the vocabulary still read right.
        WrittenCase{
            "vocabulary_across_many_reads",
            GgufWriter()
                .text("general.architecture", "llama")
                .text_array("tokenizer.ggml.tokens",
                            [] {
                              std::vector<std::string> tokens;
                              // Lengths run from 0 to 12 and the letters through the alphabet. As
                              // 13 does not divide a power of two, the eight-byte length fields
                              // fall at ever-changing places against the edges of the reads.
                              for (int k = 0; k < 40000; ++k) {
                                tokens.push_back(std::string(k % 13, 'a' + k % 26));
                              }
                              // One token of 200,000 bytes, to be skipped even when it is longer
                              // than what the reader holds at a time.
                              tokens[20000] = std::string(200'000, 'z');
                              return tokens;
                            }())
                .u32("general.file_type", 7)
                .text("tokenizer.chat_template", "{{ x }}")
                .tensor("token_embd.weight", {64, 40000}, kQ8_0),
            [](const GgufHeader& h) {
              // Stands behind the whole vocabulary, so one byte skipped too many or too few would
              // spoil this key.
              EXPECT_EQ(h.file_type, 7u);
              EXPECT_TRUE(h.has_chat_template);
              EXPECT_EQ(h.parameter_count, 64u * 40000);
            }},
        WrittenCase{
            "split_part",
            GgufWriter()
                .text("general.architecture", "llama")
                .raw_entry(gguf_string("split.no") + le32(kGgufUint16) + std::string("\x01\x00", 2))
                .raw_entry(gguf_string("split.count") + le32(kGgufUint16) +
                           std::string("\x03\x00", 2))
                .i32("split.tensors.count", 40),
            [](const GgufHeader& h) {
              // Taken as stored, without adding one: the file says 1 and the header says 1.
              EXPECT_EQ(h.split_number, 1u);
              EXPECT_EQ(h.split_count, 3u);
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that are not a usable GGUF header and the reason given for them.
struct BrokenCase {
  const char* name;
  // A std::string and not a const char*, because most of these headers contain zero bytes.
  std::string bytes;
  std::string reason;
};

class BrokenHeaderTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenHeaderTest, GivesTheReason) {
  auto header = read_bytes(GetParam().bytes);
  ASSERT_FALSE(header);
  // Compares the full message, so a case cannot pass by failing for another reason than its own.
  EXPECT_EQ(header.error(), GetParam().reason);
}

// The fixed 24 bytes at the start: magic, version, tensor count, then entry count. With two
// entries announced and one given, the twelve zero bytes in "entries_missing" read as an empty key
// and type 0, and the file ends before the value.
std::string preamble(std::uint64_t tensors, std::uint64_t entries) {
  return "GGUF" + le32(3) + le64(tensors) + le64(entries);
}

// Fills up with zeros so that the bad value is what stops the reader, not the end of the file. It
// does not shorten bytes that are already longer. A smaller size, such as 64 or 100, puts the end
// of the file close behind a length that is too large.
std::string padded(std::string bytes, std::size_t size = 4096) {
  bytes.resize(std::max(bytes.size(), size), '\0');
  return bytes;
}

// Shared by the cases whose bytes end before the header does, and by those with a length that
// points past the end.
const std::string kTruncated = "文件头不完整（文件被截断？）";

// Several rows would pass if the arithmetic wrapped at 64 bits. 2^32 x 2^32 elements is 2^64,
// which wraps to 0; 2^62 F32 values of 4 bytes do the same. The offset 2^64 - 32 is a multiple of
// 32, so it passes the alignment check, but adding the tensor's 128 bytes would wrap to 96. A row
// of 33 does not divide into Q8_0 blocks of 32. In the last row the header is whole and the data
// stops at 1 MB of 2.
INSTANTIATE_TEST_SUITE_P(
    Headers, BrokenHeaderTest,
    ::testing::Values(
        BrokenCase{"empty", "", "文件是空的"},
        BrokenCase{"other_format", "PK\x03\x04 zip archive", "不是 GGUF 模型文件"},
        BrokenCase{"three_bytes", "GGU", "不是 GGUF 模型文件"},
        // A Git LFS pointer's first words; the reader goes by them alone.
        BrokenCase{"lfs_pointer", "version https://git-lfs.github.com/v1\noid sha256:abc\nsize 4\n",
                   "不是 GGUF 模型文件（是 Git LFS 指针文件，模型本体没有下载下来）"},
        BrokenCase{"web_page", "\n<!DOCTYPE HTML><html><body>Not found</body></html>",
                   "不是 GGUF 模型文件（是一个网页，下载地址可能不对）"},
        BrokenCase{"old_ggml", "tjgg" + le32(3) + std::string(100, '\0'),
                   "不是 GGUF 模型文件（是旧的 GGML 格式，需要转换为 GGUF）"},
        BrokenCase{"magic_only", "GGUF", kTruncated},
        BrokenCase{"cut_in_the_counts", "GGUF" + le32(3) + le64(0) + "\x01", kTruncated},
        BrokenCase{"version_1", padded("GGUF" + le32(1)),
                   "GGUF 版本 1 过旧，不受支持（请使用新转换的模型文件）"},
        BrokenCase{"version_4", padded("GGUF" + le32(4)), "GGUF 版本 4 不受支持"},
        BrokenCase{"version_0", padded("GGUF" + le32(0)), "GGUF 版本 0 不受支持"},
        BrokenCase{"big_endian", padded("GGUF" + std::string("\0\0\0\3", 4)),
                   "大端字节序的 GGUF 文件，不受支持"},
        BrokenCase{"entry_count_beyond_the_file", padded(preamble(0, 1ull << 40)),
                   "文件头损坏：元数据条目数 1099511627776 超出文件大小"},
        BrokenCase{"tensor_count_beyond_the_file", padded(preamble(~0ull, 0)),
                   "文件头损坏：张量数 18446744073709551615 超出文件大小"},
        BrokenCase{
            "entries_missing",
            preamble(0, 2) + gguf_string("a") + le32(kGgufUint8) + "\x01" + std::string(12, '\0'),
            kTruncated},
        BrokenCase{"key_longer_than_the_file", padded(preamble(0, 1) + le64(1ull << 62), 64),
                   kTruncated},
        // Cut several reads into the vocabulary, inside a token.
        BrokenCase{
            "vocabulary_cut_after_many_reads",
            GgufWriter()
                .text_array("tokenizer.ggml.tokens", std::vector<std::string>(50000, "token"))
                .header()
                .substr(0, 450'001),
            kTruncated},
        BrokenCase{"unknown_value_type",
                   padded(preamble(0, 1) + gguf_string("general.name") + le32(13)),
                   "文件头损坏：未知的值类型 13"},
        BrokenCase{"nested_array",
                   padded(preamble(0, 1) + gguf_string("x") + le32(kGgufArray) + le32(kGgufArray) +
                          le64(1)),
                   "文件头损坏：数组里套着数组"},
        BrokenCase{
            "array_element_type_unknown",
            padded(preamble(0, 1) + gguf_string("x") + le32(kGgufArray) + le32(77) + le64(1)),
            "文件头损坏：未知的值类型 77"},
        BrokenCase{"array_longer_than_the_file",
                   padded(preamble(0, 1) + gguf_string("tokenizer.ggml.tokens") + le32(kGgufArray) +
                          le32(kGgufString) + le64(1ull << 60)),
                   "文件头损坏：数组长度 1152921504606846976 超出文件大小"},
        BrokenCase{
            "string_longer_than_the_file",
            padded(preamble(0, 1) + gguf_string("general.name") + le32(kGgufString) + le64(5000),
                   100),
            kTruncated},
        BrokenCase{"string_in_an_array_longer_than_the_file",
                   padded(preamble(0, 1) + gguf_string("t") + le32(kGgufArray) + le32(kGgufString) +
                              le64(2) + gguf_string("a") + le64(1ull << 50),
                          100),
                   kTruncated},
        BrokenCase{"alignment_not_a_power_of_two",
                   padded(preamble(0, 1) + gguf_string("general.alignment") + le32(kGgufUint32) +
                          le32(48)),
                   "文件头损坏：对齐值 48 不是 2 的幂"},
        BrokenCase{
            "alignment_zero",
            padded(preamble(0, 1) + gguf_string("general.alignment") + le32(kGgufUint32) + le32(0)),
            "文件头损坏：对齐值 0 不是 2 的幂"},
        BrokenCase{"alignment_of_another_type",
                   padded(preamble(0, 1) + gguf_string("general.alignment") + le32(kGgufUint64) +
                          le64(32)),
                   "文件头损坏：general.alignment 的类型不对"},
        BrokenCase{"tensor_name_too_long",
                   padded(preamble(1, 0) + gguf_string(std::string(64, 'n')) + le32(1) + le64(1) +
                          le32(0) + le64(0)),
                   "文件头损坏：张量名过长"},
        BrokenCase{"five_dimensions", padded(preamble(1, 0) + gguf_string("t") + le32(5)),
                   "文件头损坏：张量维数 5 不合理"},
        BrokenCase{"negative_extent",
                   padded(preamble(1, 0) + gguf_string("t") + le32(2) + le64(4) + le64(~0ull)),
                   "文件头损坏：张量形状不合理"},
        BrokenCase{"element_count_overflows",
                   padded(preamble(1, 0) + gguf_string("t") + le32(2) + le64(1ull << 32) +
                          le64(1ull << 32) + le32(0) + le64(0)),
                   "文件头损坏：张量形状不合理"},
        BrokenCase{"byte_count_overflows",
                   padded(preamble(1, 0) + gguf_string("t") + le32(1) + le64(1ull << 62) + le32(0) +
                          le64(0)),
                   "文件头损坏：张量形状不合理"},
        BrokenCase{"offset_past_everything",
                   padded(preamble(1, 0) + gguf_string("t") + le32(1) + le64(32) + le32(0) +
                          le64(~0ull - 31)),
                   "文件头损坏：张量数据位置不合理"},
        BrokenCase{
            "offset_not_aligned",
            padded(preamble(1, 0) + gguf_string("t") + le32(1) + le64(32) + le32(0) + le64(8)),
            "文件头损坏：张量数据没有对齐"},
        BrokenCase{"row_not_whole_blocks",
                   padded(preamble(1, 0) + gguf_string("t") + le32(1) + le64(33) +
                          le32(kQ8_0.number) + le64(0)),
                   "文件头损坏：张量形状与类型不符"},
        BrokenCase{"tensor_table_cut", GgufWriter().tensor("a", {64}, kF32).header().substr(0, 50),
                   kTruncated},
        BrokenCase{"data_cut_short",
                   GgufWriter()
                       .text("general.architecture", "llama")
                       .tensor("a", {1024, 1024}, kF16)
                       .file()
                       .substr(0, 1024 * 1024),
                   "文件不完整：只有 1.00 MB，应有 2.00 MB（下载未完成？）"}),
    [](const auto& info) { return std::string(info.param.name); });

// A source that is `size` bytes long: the given bytes, then zeros, never stored.
class ZeroTailSource : public ByteSource {
 public:
  ZeroTailSource(std::string head, std::uint64_t size) : head_(std::move(head)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) override {
    // At or past the end a read succeeds with zero bytes, and it is not counted in reads.
    if (offset >= size_) return std::size_t{0};
    // A read near the end is shortened. The subtraction cannot wrap because offset is below size_
    // here, and the result fits a size_t as it is at most the size of the buffer.
    std::size_t n = std::min<std::uint64_t>(into.size(), size_ - offset);
    for (std::size_t i = 0; i < n; ++i) {
      // Zeros are made up on the spot, so a source of many gigabytes costs no more memory than its
      // head.
      into[i] = offset + i < head_.size() ? head_[offset + i] : '\0';
    }
    ++reads;
    return n;
  }
  // Public so that a test can check how often the reader came back for more bytes.
  int reads = 0;

 private:
  std::string head_;
  std::uint64_t size_;
};

TEST(GgufReaderLimitsTest, StopsAtTheHeaderLimit) {
  // A byte array as long as the limit passes the limit without reading it.
  std::string head = preamble(0, 2) + gguf_string("x") + le32(kGgufArray) + le32(kGgufUint8) +
                     le64(kMaxGgufHeaderBytes);
  // The source is 4096 bytes longer than the limit, so the array does fit in the file and the
  // refusal is for the header's size, not for a cut file. The second entry announced would start
  // behind the limit.
  ZeroTailSource source(head, kMaxGgufHeaderBytes + 4096);
  auto header = read_gguf_header(source);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), "文件头过大（超过 256 MB）");
  // One or two reads show that the array was jumped over by its length and not read through.
  EXPECT_LE(source.reads, 2);
}

TEST(GgufReaderLimitsTest, ReadsOnlyTheHeaderOfAHugeFile) {
  // 40 GB of weights behind a small header: a handful of reads, none of the weights.
  std::string head = GgufWriter()
                         .text("general.architecture", "llama")
                         .tensor("w", {40ull << 30}, {24, 1, 1})
                         .header();
  // The shift binds tighter than the |, and 4096 shares no bit with 40 << 30, so this is their
  // sum. The extra 4096 bytes leave room for the header in front of the data; without them the
  // file would count as incomplete.
  ZeroTailSource source(head, 40ull << 30 | 4096);
  auto header = read_gguf_header(source);
  ASSERT_TRUE(header) << header.error();
  // The tensor takes one byte for each element, so 40 << 30 is both its element count and its
  // size. The count does not fit in 32 bits.
  EXPECT_EQ(header->parameter_count, 40ull << 30);
  EXPECT_LE(source.reads, 2);
}

TEST(GgufReaderFileTest, MissingFileGivesTheSystemsReason) {
  ScratchFolder folder;
  auto header = read_gguf_header(folder / "gone.gguf");
  ASSERT_FALSE(header);
  // Just the start is compared, because the reason after it comes from the system and its wording
  // can vary.
  EXPECT_TRUE(header.error().starts_with("无法打开文件：")) << header.error();
}

}  // namespace
}  // namespace zelvoro
