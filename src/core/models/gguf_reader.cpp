#include "core/models/gguf_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models/file_byte_source.h"
#include "core/models/size_text.h"
#include "core/models/tensor_types.h"
#include "core/text/utf8.h"

namespace zelvoro {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// Names, labels and architectures longer than this are cut; keys longer than this are none of
// the keys Zelvoro reads.
constexpr std::size_t kTextBytes = 256;
// At most this many candidate keys are kept while the architecture is not yet known.
constexpr std::size_t kMaxCandidates = 32;
constexpr std::uint32_t kMaxTensorDimensions = 4;
// The server refuses longer tensor names.
constexpr std::uint64_t kMaxTensorNameBytes = 63;
constexpr std::uint64_t kDefaultAlignment = 32;

const char* const kTruncated = "文件头不完整（文件被截断？）";
const char* const kNotGguf = "不是 GGUF 模型文件";

enum ValueType : std::uint32_t {
  kUint8 = 0,
  kInt8 = 1,
  kUint16 = 2,
  kInt16 = 3,
  kUint32 = 4,
  kInt32 = 5,
  kFloat32 = 6,
  kBool = 7,
  kString = 8,
  kArray = 9,
  kUint64 = 10,
  kInt64 = 11,
  kFloat64 = 12,
  kValueTypeCount = 13,
};

// The stored size of a fixed-size value type; strings and arrays have none.
std::uint64_t fixed_size(std::uint32_t type) {
  switch (type) {
    case kUint8:
    case kInt8:
    case kBool:
      return 1;
    case kUint16:
    case kInt16:
      return 2;
    case kUint32:
    case kInt32:
    case kFloat32:
      return 4;
    case kUint64:
    case kInt64:
    case kFloat64:
      return 8;
    default:
      return 0;
  }
}

bool is_integer(std::uint32_t type) { return type <= kInt32 || type == kUint64 || type == kInt64; }

std::string corrupt(const std::string& what) { return "文件头损坏：" + what; }

// Reads forward through the source in chunks; skipping inside a chunk costs no read, and
// skipping past it costs only the next read. Every read beyond the source's end or beyond the
// header limit fails with the reason.
class Cursor {
 public:
  explicit Cursor(ByteSource& source)
      : source_(source), size_(source.size()), buffer_(new char[kChunkBytes]) {}

  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }

  Status read(void* into, std::size_t n) {
    if (in_buffer(n)) {
      std::memcpy(into, buffer_.get() + (position_ - buffer_start_), n);
      position_ += n;
      return {};
    }
    auto* out = static_cast<char*>(into);
    while (n > 0) {
      if (Status within = check_limit(); !within) return within;
      if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_length_) {
        if (Status filled = fill(); !filled) return filled;
      }
      std::size_t offset = static_cast<std::size_t>(position_ - buffer_start_);
      std::size_t take = std::min(n, buffer_length_ - offset);
      std::copy_n(buffer_.get() + offset, take, out);
      out += take;
      n -= take;
      position_ += take;
    }
    return {};
  }

  Status skip(std::uint64_t n) {
    if (n > remaining()) return fail(kTruncated);
    position_ += n;
    return check_limit();
  }

  // Skips `count` strings, each a length and its bytes. A header is mostly its vocabulary: this
  // loop walks the buffer directly, one length to the next, and refills it only where the
  // next length lies beyond it.
  Status skip_strings(std::uint64_t count) {
    while (count > 0) {
      if (!in_buffer(8)) {
        auto length = number<std::uint64_t>();
        if (!length) return fail(length.error());
        if (Status skipped = skip(*length); !skipped) return skipped;
        --count;
        continue;
      }
      // Positions relative to the buffer's start from here on.
      const char* base = buffer_.get();
      std::uint64_t end =
          std::min<std::uint64_t>(buffer_length_, kMaxGgufHeaderBytes - buffer_start_);
      std::uint64_t left_in_file = size_ - buffer_start_;
      std::uint64_t at = position_ - buffer_start_;
      while (count > 0 && end - at >= 8) {
        std::uint64_t length = little_endian_u64(base + at);
        at += 8;
        if (length > left_in_file - at) {
          position_ = buffer_start_ + at;
          return fail(kTruncated);
        }
        at += length;
        --count;
        if (at > end) break;
      }
      position_ = buffer_start_ + at;
      if (Status within = check_limit(); !within) return within;
    }
    return {};
  }

  template <class T>
  Result<T> number() {
    unsigned char bytes[sizeof(T)];
    if (Status got = read(bytes, sizeof bytes); !got) return fail(got.error());
    return static_cast<T>(little_endian(bytes, sizeof bytes));
  }

 private:
  // The format is little-endian whatever the machine.
  static std::uint64_t little_endian(const void* bytes, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    std::uint64_t value = 0;
    for (std::size_t i = n; i-- > 0;) value = (value << 8) | b[i];
    return value;
  }

  // The same for the lengths of a vocabulary's strings, one load each where the machine is
  // little-endian too: the walk over them is what a first look at a large model costs.
  static std::uint64_t little_endian_u64(const char* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t value;
      std::memcpy(&value, bytes, sizeof value);
      return value;
    } else {
      return little_endian(bytes, 8);
    }
  }

  // Whether the next `n` bytes are in the buffer and within the header limit.
  bool in_buffer(std::size_t n) const {
    return position_ >= buffer_start_ && position_ - buffer_start_ + n <= buffer_length_ &&
           position_ + n <= kMaxGgufHeaderBytes;
  }

  Status check_limit() const {
    if (position_ > kMaxGgufHeaderBytes) {
      return fail("文件头过大（超过 " + format_byte_count(kMaxGgufHeaderBytes) + "）");
    }
    return {};
  }

  Status fill() {
    if (position_ >= size_) return fail(kTruncated);
    auto got = source_.read_at(position_, std::span<char>(buffer_.get(), kChunkBytes));
    if (!got) return fail(got.error());
    if (*got == 0) return fail(kTruncated);
    buffer_start_ = position_;
    buffer_length_ = *got;
    return {};
  }

  ByteSource& source_;
  std::uint64_t size_;
  // Not zeroed: only what a read filled is ever looked at.
  std::unique_ptr<char[]> buffer_;
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_length_ = 0;
  std::uint64_t position_ = 0;
};

// Text from the file for display: at most kTextBytes, cut before an incomplete character,
// invalid sequences replaced.
std::string displayable(std::string bytes, bool cut) {
  if (cut) {
    std::size_t end = bytes.size();
    // Back up over continuation bytes to the start of the last character, and drop that
    // character: it may be incomplete.
    while (end > 0 && (static_cast<unsigned char>(bytes[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && static_cast<unsigned char>(bytes[end - 1]) >= 0xC0) --end;
    bytes.resize(end);
    bytes += "…";
  }
  return replace_invalid_utf8(bytes);
}

// A value under a key whose architecture prefix is not yet known.
struct Candidate {
  std::string key;
  std::vector<std::uint64_t> values;
};

constexpr std::array<std::string_view, 7> kArchitectureKeys = {
    ".context_length",          ".block_count",
    ".embedding_length",        ".attention.head_count",
    ".attention.head_count_kv", ".attention.key_length",
    ".attention.value_length",
};

bool is_architecture_key(std::string_view key) {
  return std::any_of(kArchitectureKeys.begin(), kArchitectureKeys.end(),
                     [key](std::string_view suffix) { return key.ends_with(suffix); });
}

class HeaderParser {
 public:
  explicit HeaderParser(ByteSource& source) : source_(source), in_(source) {}

  Result<GgufHeader> parse() {
    if (Status ok = read_preamble(); !ok) return fail(ok.error());
    if (Status ok = read_metadata(); !ok) return fail(ok.error());
    resolve_architecture_keys();
    if (Status ok = read_tensor_table(); !ok) return fail(ok.error());
    if (header_.required_size > source_.size()) {
      return fail("文件不完整：只有 " + format_byte_count(source_.size()) + "，应有 " +
                  format_byte_count(header_.required_size) + "（下载未完成？）");
    }
    return std::move(header_);
  }

 private:
  Status read_preamble() {
    if (source_.size() == 0) return fail("文件是空的");
    char start[64] = {};
    auto length = source_.read_at(0, start);
    if (!length) return fail(length.error());
    std::string_view opening(start, *length);
    if (!opening.starts_with("GGUF")) return fail(not_gguf_reason(opening));
    if (Status skipped = in_.skip(4); !skipped) return skipped;

    auto version = in_.number<std::uint32_t>();
    if (!version) return fail(version.error());
    header_.version = *version;
    // A file written on a big-endian machine has its version bytes the other way round.
    if (*version > 0xFFFF) return fail("大端字节序的 GGUF 文件，不受支持");
    if (*version == 1) return fail("GGUF 版本 1 过旧，不受支持（请使用新转换的模型文件）");
    if (*version == 0 || *version > 3) {
      return fail("GGUF 版本 " + std::to_string(*version) + " 不受支持");
    }

    auto tensors = in_.number<std::uint64_t>();
    if (!tensors) return fail(tensors.error());
    auto entries = in_.number<std::uint64_t>();
    if (!entries) return fail(entries.error());
    // Every entry takes at least its key's length, a type and one byte of value; every tensor
    // at least its name's length, a dimension count, a type and an offset.
    if (*entries > in_.remaining() / 13) {
      return fail(corrupt("元数据条目数 " + std::to_string(*entries) + " 超出文件大小"));
    }
    if (*tensors > in_.remaining() / 24) {
      return fail(corrupt("张量数 " + std::to_string(*tensors) + " 超出文件大小"));
    }
    header_.tensor_count = *tensors;
    entry_count_ = *entries;
    return {};
  }

  static std::string not_gguf_reason(std::string_view opening) {
    if (opening.starts_with("version https://git-lfs")) {
      return std::string(kNotGguf) + "（是 Git LFS 指针文件，模型本体没有下载下来）";
    }
    std::string lowered(opening);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c | 0x20); });
    if (lowered.find("<!doctype html") != std::string::npos ||
        lowered.find("<html") != std::string::npos) {
      return std::string(kNotGguf) + "（是一个网页，下载地址可能不对）";
    }
    for (std::string_view old : {"lmgg", "fmgg", "tjgg"}) {
      if (opening.starts_with(old)) {
        return std::string(kNotGguf) + "（是旧的 GGML 格式，需要转换为 GGUF）";
      }
    }
    return kNotGguf;
  }

  // A string's bytes: kept (up to kTextBytes) when `keep` is set, skipped otherwise.
  Result<std::string> string(bool keep) {
    auto length = in_.number<std::uint64_t>();
    if (!length) return fail(length.error());
    if (*length > in_.remaining()) return fail(kTruncated);
    if (!keep) {
      if (Status skipped = in_.skip(*length); !skipped) return fail(skipped.error());
      return std::string();
    }
    std::string text(std::min<std::uint64_t>(*length, kTextBytes), '\0');
    if (Status got = in_.read(text.data(), text.size()); !got) return fail(got.error());
    if (Status skipped = in_.skip(*length - text.size()); !skipped) return fail(skipped.error());
    return displayable(std::move(text), *length > kTextBytes);
  }

  // A key: its text when it is short enough to be one Zelvoro reads, else empty.
  Result<std::string> key() {
    auto length = in_.number<std::uint64_t>();
    if (!length) return fail(length.error());
    if (*length > in_.remaining()) return fail(kTruncated);
    if (*length > kTextBytes) {
      if (Status skipped = in_.skip(*length); !skipped) return fail(skipped.error());
      return std::string();
    }
    std::string text(*length, '\0');
    if (Status got = in_.read(text.data(), text.size()); !got) return fail(got.error());
    return text;
  }

  // An integer of any width; a negative one or a value of another type gives nothing. The
  // value's bytes are consumed either way.
  Result<std::optional<std::uint64_t>> integer(std::uint32_t type) {
    std::uint64_t size = fixed_size(type);
    if (!is_integer(type)) {
      if (Status skipped = in_.skip(size); !skipped) return fail(skipped.error());
      return std::optional<std::uint64_t>();
    }
    std::uint64_t raw = 0;
    switch (size) {
      case 1: {
        auto v = in_.number<std::uint8_t>();
        if (!v) return fail(v.error());
        raw = type == kInt8 ? static_cast<std::uint64_t>(static_cast<std::int8_t>(*v)) : *v;
        break;
      }
      case 2: {
        auto v = in_.number<std::uint16_t>();
        if (!v) return fail(v.error());
        raw = type == kInt16 ? static_cast<std::uint64_t>(static_cast<std::int16_t>(*v)) : *v;
        break;
      }
      case 4: {
        auto v = in_.number<std::uint32_t>();
        if (!v) return fail(v.error());
        raw = type == kInt32 ? static_cast<std::uint64_t>(static_cast<std::int32_t>(*v)) : *v;
        break;
      }
      default: {
        auto v = in_.number<std::uint64_t>();
        if (!v) return fail(v.error());
        raw = *v;
        break;
      }
    }
    bool is_signed = type == kInt8 || type == kInt16 || type == kInt32 || type == kInt64;
    if (is_signed && static_cast<std::int64_t>(raw) < 0) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(raw);
  }

  Status read_metadata() {
    for (std::uint64_t i = 0; i < entry_count_; ++i) {
      auto name = key();
      if (!name) return fail(name.error());
      auto type = in_.number<std::uint32_t>();
      if (!type) return fail(type.error());
      if (*type >= kValueTypeCount) {
        return fail(corrupt("未知的值类型 " + std::to_string(*type)));
      }
      Status value = *type == kArray ? array_value(*name) : single_value(*name, *type);
      if (!value) return value;
    }
    return {};
  }

  Status single_value(const std::string& name, std::uint32_t type) {
    if (type == kString) {
      bool keep =
          name == "general.architecture" || name == "general.name" || name == "general.size_label";
      auto text = string(keep);
      if (!text) return fail(text.error());
      if (name == "general.architecture") header_.architecture = *text;
      if (name == "general.name") header_.name = *text;
      if (name == "general.size_label") header_.size_label = *text;
      if (name == "tokenizer.chat_template") header_.has_chat_template = true;
      return {};
    }
    if (name == "general.alignment") return alignment(type);
    auto number = integer(type);
    if (!number) return fail(number.error());
    if (!*number) return {};
    std::uint64_t value = **number;
    if (name == "general.file_type" && value <= std::numeric_limits<std::uint32_t>::max()) {
      header_.file_type = static_cast<std::uint32_t>(value);
    } else if (name == "split.no") {
      header_.split_number = value;
    } else if (name == "split.count") {
      header_.split_count = value;
    } else if (is_architecture_key(name) && candidates_.size() < kMaxCandidates) {
      candidates_.push_back({name, {value}});
    }
    return {};
  }

  Status alignment(std::uint32_t type) {
    // The server takes the alignment only as a 32-bit unsigned power of two.
    if (type != kUint32) return fail(corrupt("general.alignment 的类型不对"));
    auto value = in_.number<std::uint32_t>();
    if (!value) return fail(value.error());
    if (*value == 0 || (*value & (*value - 1)) != 0) {
      return fail(corrupt("对齐值 " + std::to_string(*value) + " 不是 2 的幂"));
    }
    alignment_ = *value;
    return {};
  }

  Status array_value(const std::string& name) {
    auto element_type = in_.number<std::uint32_t>();
    if (!element_type) return fail(element_type.error());
    auto count = in_.number<std::uint64_t>();
    if (!count) return fail(count.error());
    if (*element_type == kArray) return fail(corrupt("数组里套着数组"));
    if (*element_type >= kValueTypeCount) {
      return fail(corrupt("未知的值类型 " + std::to_string(*element_type)));
    }
    std::uint64_t smallest = *element_type == kString ? 8 : fixed_size(*element_type);
    if (*count > in_.remaining() / smallest) {
      return fail(corrupt("数组长度 " + std::to_string(*count) + " 超出文件大小"));
    }
    if (is_architecture_key(name) && is_integer(*element_type) && *count <= kMaxGgufLayerValues &&
        candidates_.size() < kMaxCandidates) {
      return layer_values(name, *element_type, *count);
    }
    if (*element_type != kString) return in_.skip(*count * smallest);
    return in_.skip_strings(*count);
  }

  Status layer_values(const std::string& name, std::uint32_t type, std::uint64_t count) {
    Candidate candidate{name, {}};
    candidate.values.reserve(count);
    bool meaningful = true;
    for (std::uint64_t i = 0; i < count; ++i) {
      auto number = integer(type);
      if (!number) return fail(number.error());
      // A negative per-layer count makes the whole list meaningless; its bytes are read all
      // the same.
      if (!*number) meaningful = false;
      if (meaningful) candidate.values.push_back(**number);
    }
    if (meaningful) candidates_.push_back(std::move(candidate));
    return {};
  }

  void resolve_architecture_keys() {
    if (header_.architecture.empty()) return;
    const std::string prefix = header_.architecture;
    auto take = [&](std::string_view suffix) -> const std::vector<std::uint64_t>* {
      for (const auto& candidate : candidates_) {
        if (candidate.key.size() == prefix.size() + suffix.size() &&
            candidate.key.starts_with(prefix) && candidate.key.ends_with(suffix)) {
          return &candidate.values;
        }
      }
      return nullptr;
    };
    auto single = [&](std::string_view suffix) -> std::optional<std::uint64_t> {
      const auto* values = take(suffix);
      if (!values || values->size() != 1) return std::nullopt;
      return values->front();
    };
    header_.context_length = single(".context_length");
    header_.block_count = single(".block_count");
    header_.embedding_length = single(".embedding_length");
    header_.key_length = single(".attention.key_length");
    header_.value_length = single(".attention.value_length");
    if (const auto* values = take(".attention.head_count")) header_.head_count = *values;
    if (const auto* values = take(".attention.head_count_kv")) header_.head_count_kv = *values;
  }

  Status read_tensor_table() {
    std::array<std::uint64_t, 64> bytes_by_type{};
    std::uint64_t data_end = 0;
    for (std::uint64_t i = 0; i < header_.tensor_count; ++i) {
      auto name_length = in_.number<std::uint64_t>();
      if (!name_length) return fail(name_length.error());
      if (*name_length > in_.remaining()) return fail(kTruncated);
      if (*name_length > kMaxTensorNameBytes) return fail(corrupt("张量名过长"));
      if (Status skipped = in_.skip(*name_length); !skipped) return skipped;

      auto dimensions = in_.number<std::uint32_t>();
      if (!dimensions) return fail(dimensions.error());
      if (*dimensions > kMaxTensorDimensions) {
        return fail(corrupt("张量维数 " + std::to_string(*dimensions) + " 不合理"));
      }
      std::array<std::uint64_t, kMaxTensorDimensions> shape = {1, 1, 1, 1};
      std::uint64_t elements = 1;
      for (std::uint32_t d = 0; d < *dimensions; ++d) {
        auto extent = in_.number<std::int64_t>();
        if (!extent) return fail(extent.error());
        if (*extent < 0) return fail(corrupt("张量形状不合理"));
        shape[d] = static_cast<std::uint64_t>(*extent);
      }
      for (std::uint64_t extent : shape) {
        if (extent != 0 &&
            elements >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / extent) {
          return fail(corrupt("张量形状不合理"));
        }
        elements *= extent;
      }

      auto type = in_.number<std::uint32_t>();
      if (!type) return fail(type.error());
      auto offset = in_.number<std::uint64_t>();
      if (!offset) return fail(offset.error());
      if (*offset % alignment_ != 0) return fail(corrupt("张量数据没有对齐"));

      if (header_.parameter_count > std::numeric_limits<std::uint64_t>::max() - elements) {
        return fail(corrupt("张量形状不合理"));
      }
      header_.parameter_count += elements;

      // A type this table does not know may still be one the server knows: its size is not
      // counted, and the file is not refused for it.
      auto layout = tensor_type_layout(*type);
      if (!layout) continue;
      if (shape[0] % layout->block_elements != 0) return fail(corrupt("张量形状与类型不符"));
      std::uint64_t bytes = shape[0] / layout->block_elements;
      for (std::uint64_t factor :
           {std::uint64_t{layout->block_bytes}, shape[1], shape[2], shape[3]}) {
        if (factor != 0 && bytes > std::numeric_limits<std::uint64_t>::max() / factor) {
          return fail(corrupt("张量形状不合理"));
        }
        bytes *= factor;
      }
      if (*offset > std::numeric_limits<std::uint64_t>::max() - bytes) {
        return fail(corrupt("张量数据位置不合理"));
      }
      data_end = std::max(data_end, *offset + bytes);
      std::uint64_t& tally = bytes_by_type[*type];
      tally = bytes > std::numeric_limits<std::uint64_t>::max() - tally
                  ? std::numeric_limits<std::uint64_t>::max()
                  : tally + bytes;
    }

    std::uint64_t most = 0;
    for (std::uint32_t type = 0; type < bytes_by_type.size(); ++type) {
      if (bytes_by_type[type] > most) {
        most = bytes_by_type[type];
        header_.main_tensor_type = type;
      }
    }

    // The tensor data starts at the next multiple of the alignment after the table.
    std::uint64_t data_start = in_.position();
    if (std::uint64_t rest = data_start % alignment_; rest != 0) data_start += alignment_ - rest;
    if (data_end > std::numeric_limits<std::uint64_t>::max() - data_start) {
      return fail(corrupt("张量数据位置不合理"));
    }
    header_.required_size = header_.tensor_count == 0 ? in_.position() : data_start + data_end;
    return {};
  }

  ByteSource& source_;
  Cursor in_;
  GgufHeader header_;
  std::uint64_t entry_count_ = 0;
  std::uint64_t alignment_ = kDefaultAlignment;
  std::vector<Candidate> candidates_;
};

}  // namespace

Result<GgufHeader> read_gguf_header(ByteSource& source) { return HeaderParser(source).parse(); }

Result<GgufHeader> read_gguf_header(const std::filesystem::path& file) {
  auto source = FileByteSource::open(file);
  if (!source) return fail("无法打开文件：" + source.error());
  return read_gguf_header(**source);
}

}  // namespace zelvoro
