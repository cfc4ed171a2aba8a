/*
 * Cuts one in-memory GGUF file into several complete ones by copying byte ranges, never
 * interpreting tensor contents. Construction walks the header once and records where the metadata,
 * each tensor table entry and the data begin and end. Splitting only reads those positions, so it
 * can be repeated with different counts. Malformed input is reported by throwing
 * std::runtime_error.
 */
#pragma once

// Splits a GGUF file into parts the way llama.cpp's split tool lays them out: the first part
// keeps every metadata entry and the split keys are added to every part ("split.no",
// "split.count", "split.tensors.count"); the tensors are shared out in order, each part with
// its own tensor table and data. The stand-in hub serves such a copy of the tiny model.

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelvoro::testing {

class GgufSplitter {
 public:
  // The parse runs in the constructor body, after the members have their defaults, so version and
  // alignment can be overwritten by what the file says.
  explicit GgufSplitter(std::string file) : file_(std::move(file)) { parse(); }

  // The parts' bytes, `count` of them (each gets at least one tensor).
  std::vector<std::string> split(unsigned count) const {
    if (count == 0 || count > tensors_.size()) throw std::runtime_error("bad part count");
    std::vector<std::string> parts;
    // Rounded up, so the last part may be smaller: 5 tensors in 3 parts give 2, 2 and 1. With 4
    // tensors in 3 parts the first two take everything, and the check below throws rather than
    // write an empty part.
    const std::size_t per_part = (tensors_.size() + count - 1) / count;
    for (unsigned part = 0; part < count; ++part) {
      std::size_t first = part * per_part;
      std::size_t last = std::min(tensors_.size(), first + per_part);
      if (first >= last) throw std::runtime_error("too many parts for the tensors");
      std::string kvs;
      // Starts at 3 for the split keys added below; the first part adds the original entries to
      // it.
      std::uint64_t kv_count = 3;
      if (part == 0) {
        kvs = file_.substr(kv_begin_, kv_end_ - kv_begin_);
        kv_count += kv_count_;
      }
      kvs += key("split.no") + le32(2) + le16(static_cast<std::uint16_t>(part));
      kvs += key("split.count") + le32(2) + le16(static_cast<std::uint16_t>(count));
      // This is the total over all parts, unlike the tensor count in each part's own header.
      kvs +=
          key("split.tensors.count") + le32(5) + le32(static_cast<std::uint32_t>(tensors_.size()));

      std::string infos;
      std::string data;
      for (std::size_t i = first; i < last; ++i) {
        const Tensor& tensor = tensors_[i];
        while (data.size() % alignment_ != 0) data.push_back('\0');
        // Name, dimensions and type are copied unchanged; only the offset is rewritten, because it
        // counts from the start of this part's data. It must be taken before the tensor's bytes
        // are appended.
        infos += file_.substr(tensor.info_begin, tensor.offset_field - tensor.info_begin);
        infos += le64(data.size());
        data += file_.substr(data_begin_ + tensor.offset, tensor.size);
      }
      std::string out = "GGUF" + le32(version_) + le64(last - first) + le64(kv_count) + kvs + infos;
      while (out.size() % alignment_ != 0) out.push_back('\0');
      out += data;
      parts.push_back(std::move(out));
    }
    return parts;
  }

 private:
  struct Tensor {
    std::size_t info_begin = 0;
    std::size_t offset_field = 0;  // where its u64 offset is written
    // Relative to data_begin_, not to the start of the file.
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  static std::string le16(std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
  static std::string le32(std::uint32_t v) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return bytes;
  }
  static std::string le64(std::uint64_t v) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return bytes;
  }
  static std::string key(std::string_view name) { return le64(name.size()) + std::string(name); }

  std::uint64_t u(std::size_t at, int bytes) const {
    if (at + bytes > file_.size()) throw std::runtime_error("truncated GGUF");
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      // Without the unsigned cast, a byte above 0x7F could be sign-extended and set all higher
      // bits.
      value |= std::uint64_t(static_cast<unsigned char>(file_[at + i])) << (8 * i);
    }
    return value;
  }

  // Returns the position just after a value. A string of 5 bytes at 100 ends at 113: 8 for its
  // length, then the text. Arrays recurse per item, since strings and nested arrays vary in
  // length.
  std::size_t skip_value(std::size_t at, std::uint32_t type) const {
    static constexpr int kSizes[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
    if (type > 12) throw std::runtime_error("unknown GGUF type");
    if (type == 8) return at + 8 + u(at, 8);
    if (type == 9) {
      auto item = static_cast<std::uint32_t>(u(at, 4));
      std::uint64_t count = u(at + 4, 8);
      at += 12;
      for (std::uint64_t i = 0; i < count; ++i) at = skip_value(at, item);
      return at;
    }
    return at + kSizes[type];
  }

  void parse() {
    if (file_.compare(0, 4, "GGUF") != 0) throw std::runtime_error("not GGUF");
    version_ = static_cast<std::uint32_t>(u(4, 4));
    std::uint64_t tensor_count = u(8, 8);
    kv_count_ = u(16, 8);
    std::size_t at = 24;
    kv_begin_ = at;
    for (std::uint64_t i = 0; i < kv_count_; ++i) {
      std::uint64_t length = u(at, 8);
      std::string name = file_.substr(at + 8, length);
      at += 8 + length;
      auto type = static_cast<std::uint32_t>(u(at, 4));
      if (name == "general.alignment") alignment_ = static_cast<std::uint32_t>(u(at + 4, 4));
      at = skip_value(at + 4, type);
    }
    kv_end_ = at;
    for (std::uint64_t i = 0; i < tensor_count; ++i) {
      Tensor tensor;
      tensor.info_begin = at;
      at += 8 + u(at, 8);
      auto dims = static_cast<std::uint32_t>(u(at, 4));
      // Passes the dimension count, 8 bytes per dimension and the type: 24 bytes for two
      // dimensions.
      at += 4 + 8ull * dims + 4;
      tensor.offset_field = at;
      tensor.offset = u(at, 8);
      at += 8;
      tensors_.push_back(tensor);
    }
    // Rounds up to the alignment: a table ending at 100 puts the data at 128 when the alignment is
    // 32.
    data_begin_ = (at + alignment_ - 1) / alignment_ * alignment_;
    const std::uint64_t data_size = file_.size() - data_begin_;
    for (std::size_t i = 0; i < tensors_.size(); ++i) {
      // A size is the distance to the next tensor's offset, so it includes padding and needs the
      // table to be in rising offset order. The last tensor runs to the end of the file.
      std::uint64_t end = i + 1 < tensors_.size() ? tensors_[i + 1].offset : data_size;
      tensors_[i].size = end - tensors_[i].offset;
    }
  }

  std::string file_;
  std::uint32_t version_ = 3;
  std::uint64_t kv_count_ = 0;
  std::size_t kv_begin_ = 0;
  std::size_t kv_end_ = 0;
  std::uint32_t alignment_ = 32;
  std::size_t data_begin_ = 0;
  std::vector<Tensor> tensors_;
};

}  // namespace zelvoro::testing
