#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvoro::testing {

// Little-endian pieces of a GGUF file, for building broken ones byte by byte.
inline std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

inline std::string le64(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

inline std::string gguf_string(std::string_view text) {
  return le64(text.size()) + std::string(text);
}

// The value type numbers of the format.
enum GgufType : std::uint32_t {
  kGgufUint8 = 0,
  kGgufInt8 = 1,
  kGgufUint16 = 2,
  kGgufInt16 = 3,
  kGgufUint32 = 4,
  kGgufInt32 = 5,
  kGgufFloat32 = 6,
  kGgufBool = 7,
  kGgufString = 8,
  kGgufArray = 9,
  kGgufUint64 = 10,
  kGgufInt64 = 11,
  kGgufFloat64 = 12,
};

// The tensor types the tests use, with their block layout.
struct TensorType {
  std::uint32_t number;
  std::uint64_t block_elements;
  std::uint64_t block_bytes;
};
inline constexpr TensorType kF32{0, 1, 4};
inline constexpr TensorType kF16{1, 1, 2};
inline constexpr TensorType kQ4_0{2, 32, 18};
inline constexpr TensorType kQ8_0{8, 32, 34};
inline constexpr TensorType kQ4_K{12, 256, 144};

// Writes GGUF files with chosen metadata and tensors; the tensor data is zeros. Entries and
// counts can be given raw, so that a test can write exactly the broken header it needs.
class GgufWriter {
 public:
  GgufWriter& version(std::uint32_t value) {
    version_ = value;
    return *this;
  }
  GgufWriter& text(std::string_view key, std::string_view value) {
    return raw_entry(gguf_string(key) + le32(kGgufString) + gguf_string(value));
  }
  GgufWriter& u32(std::string_view key, std::uint32_t value) {
    return raw_entry(gguf_string(key) + le32(kGgufUint32) + le32(value));
  }
  GgufWriter& i32(std::string_view key, std::int32_t value) {
    return raw_entry(gguf_string(key) + le32(kGgufInt32) + le32(static_cast<std::uint32_t>(value)));
  }
  GgufWriter& u64(std::string_view key, std::uint64_t value) {
    return raw_entry(gguf_string(key) + le32(kGgufUint64) + le64(value));
  }
  GgufWriter& f32(std::string_view key, float value) {
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    return raw_entry(gguf_string(key) + le32(kGgufFloat32) + le32(bits));
  }
  GgufWriter& u32_array(std::string_view key, const std::vector<std::uint32_t>& values) {
    std::string bytes =
        gguf_string(key) + le32(kGgufArray) + le32(kGgufUint32) + le64(values.size());
    for (auto value : values) bytes += le32(value);
    return raw_entry(bytes);
  }
  GgufWriter& text_array(std::string_view key, const std::vector<std::string>& values) {
    std::string bytes =
        gguf_string(key) + le32(kGgufArray) + le32(kGgufString) + le64(values.size());
    for (const auto& value : values) bytes += gguf_string(value);
    return raw_entry(bytes);
  }
  // An entry's bytes as they are: key, type and value.
  GgufWriter& raw_entry(std::string bytes) {
    entries_.push_back(std::move(bytes));
    return *this;
  }
  GgufWriter& alignment(std::uint32_t value) {
    alignment_ = value;
    return u32("general.alignment", value);
  }

  // A tensor placed at the next aligned place after the previous one; `extra_offset` moves it
  // further.
  GgufWriter& tensor(std::string_view name, std::vector<std::uint64_t> shape, TensorType type,
                     std::uint64_t extra_offset = 0) {
    std::uint64_t elements = 1;
    for (auto extent : shape) elements *= extent;
    std::uint64_t bytes = elements / type.block_elements * type.block_bytes;
    std::uint64_t offset =
        data_size_ + (alignment_ - data_size_ % alignment_) % alignment_ + extra_offset;
    std::string info = gguf_string(name) + le32(static_cast<std::uint32_t>(shape.size()));
    for (auto extent : shape) info += le64(extent);
    info += le32(type.number) + le64(offset);
    tensors_.push_back(std::move(info));
    data_size_ = offset + bytes;
    return *this;
  }
  // A tensor table entry's bytes as they are.
  GgufWriter& raw_tensor(std::string bytes) {
    tensors_.push_back(std::move(bytes));
    return *this;
  }

  GgufWriter& entry_count(std::uint64_t count) {
    entry_count_ = count;
    return *this;
  }
  GgufWriter& tensor_count(std::uint64_t count) {
    tensor_count_ = count;
    return *this;
  }

  // The header alone: magic, version, counts, entries and tensor table.
  std::string header() const {
    std::string bytes = "GGUF" + le32(version_) + le64(tensor_count_.value_or(tensors_.size())) +
                        le64(entry_count_.value_or(entries_.size()));
    for (const auto& entry : entries_) bytes += entry;
    for (const auto& tensor : tensors_) bytes += tensor;
    return bytes;
  }

  // The header with the padding up to the aligned start of the tensor data.
  std::string padded_header() const {
    std::string bytes = header();
    bytes.append((alignment_ - bytes.size() % alignment_) % alignment_, '\0');
    return bytes;
  }

  // The length of the whole file.
  std::uint64_t file_size() const { return padded_header().size() + data_size_; }

  // The whole file: the header, padding to the alignment and the tensor data.
  std::string file() const {
    std::string bytes = padded_header();
    bytes.append(data_size_, '\0');
    return bytes;
  }

  void write(const std::filesystem::path& path) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string bytes = file();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::uint32_t version_ = 3;
  std::vector<std::string> entries_;
  std::vector<std::string> tensors_;
  std::optional<std::uint64_t> entry_count_;
  std::optional<std::uint64_t> tensor_count_;
  std::uint64_t alignment_ = 32;
  std::uint64_t data_size_ = 0;
};

// A small but complete model of architecture `architecture`: the usual metadata and one
// tensor per block plus the embeddings.
inline GgufWriter small_model(std::string_view architecture, std::string_view name,
                              std::uint32_t blocks = 4) {
  GgufWriter writer;
  std::string arch(architecture);
  writer.text("general.architecture", arch)
      .text("general.name", name)
      .u32("general.file_type", 7)
      .u32(arch + ".context_length", 4096)
      .u32(arch + ".block_count", blocks)
      .u32(arch + ".embedding_length", 256)
      .u32(arch + ".attention.head_count", 8)
      .u32(arch + ".attention.head_count_kv", 2)
      .text("tokenizer.chat_template", "{{ messages }}");
  writer.tensor("token_embd.weight", {256, 1000}, kQ8_0);
  for (std::uint32_t block = 0; block < blocks; ++block) {
    writer.tensor("blk." + std::to_string(block) + ".attn_q.weight", {256, 256}, kQ8_0);
  }
  return writer;
}

}  // namespace zelvoro::testing
