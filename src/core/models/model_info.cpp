/*
 * Turns model files into one ModelInfo. A path from the user is first expanded into its sibling
 * parts by name, then each part's header is read through the shared cache; sizes and parameter
 * counts are summed over the parts, and the descriptive fields come from part 1. Problems do not
 * stop the reading, so an unusable model still shows what could be learned about it.
 */
#include "core/models/model_info.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>

#include "core/models/header_cache.h"
#include "core/models/model_file_name.h"
#include "core/models/tensor_types.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

// Beyond this many layers the per-layer sums are not attempted; no model comes near it.
constexpr std::uint64_t kMaxLayers = 4096;
constexpr std::uint64_t kCacheElementBytes = 2;

// Tests each step by division before multiplying, so nothing wraps. A zero factor skips the
// division and makes the product 0.
std::optional<std::uint64_t> checked_product(std::initializer_list<std::uint64_t> factors) {
  std::uint64_t product = 1;
  for (std::uint64_t factor : factors) {
    if (factor != 0 && product > std::numeric_limits<std::uint64_t>::max() / factor) {
      return std::nullopt;
    }
    product *= factor;
  }
  return product;
}

// A layer's value from a list holding one value for all layers or one per layer.
std::optional<std::uint64_t> layer_value(const std::vector<std::uint64_t>& values,
                                         std::uint64_t layer, std::uint64_t layers) {
  // A list of any other length, an empty one included, cannot be matched to the layers and gives
  // nothing.
  if (values.size() == 1) return values.front();
  if (values.size() == layers) return values[layer];
  return std::nullopt;
}

std::optional<std::uint64_t> largest(const std::vector<std::uint64_t>& values) {
  if (values.empty()) return std::nullopt;
  return *std::max_element(values.begin(), values.end());
}

// Keys and values of every layer, each element in 16 bits: per layer, its key/value heads
// times the key and value widths. A layer without key/value heads (a recurrent one) costs
// nothing per token.
std::optional<std::uint64_t> kv_cache_bytes_per_token(const GgufHeader& header) {
  if (!header.block_count || *header.block_count == 0 || *header.block_count > kMaxLayers) {
    return std::nullopt;
  }
  const std::uint64_t layers = *header.block_count;
  // Without a separate key/value head count, each attention head has its own keys and values, so
  // the plain head count serves.
  const auto& kv_heads = header.head_count_kv.empty() ? header.head_count : header.head_count_kv;
  std::uint64_t total = 0;
  // With 32 layers, an embedding length of 4096, 32 heads, 8 key/value heads and no explicit
  // widths, the width is 4096 / 32 = 128. Each layer then costs 8 * (128 + 128) * 2 = 4096 bytes,
  // and the total is 131072 bytes per token.
  for (std::uint64_t layer = 0; layer < layers; ++layer) {
    auto heads = layer_value(header.head_count, layer, layers);
    auto shared = layer_value(kv_heads, layer, layers);
    if (!heads || !shared) return std::nullopt;
    // Comes before the widths are worked out, so a layer without key/value heads does not need
    // them to be known.
    if (*shared == 0) continue;
    std::optional<std::uint64_t> width;
    if (header.embedding_length && *heads != 0) width = *header.embedding_length / *heads;
    auto key_width = header.key_length ? header.key_length : width;
    auto value_width = header.value_length ? header.value_length : width;
    if (!key_width || !value_width) return std::nullopt;
    auto widths = *key_width + *value_width;
    // An unsigned sum that wrapped is smaller than either operand.
    if (widths < *key_width) return std::nullopt;
    auto bytes = checked_product({*shared, widths, kCacheElementBytes});
    if (!bytes || *bytes > std::numeric_limits<std::uint64_t>::max() - total) return std::nullopt;
    total += *bytes;
  }
  return total;
}

}  // namespace

void describe_header(const GgufHeader& header, ModelInfo& info) {
  info.name = header.name;
  info.architecture = header.architecture;
  info.size_label = header.size_label;
  // The file type the header declares wins; the main tensor type is used only when that is absent
  // or has no known name.
  if (auto name = header.file_type ? file_type_name(*header.file_type) : std::nullopt) {
    info.quantization = *name;
  } else if (header.main_tensor_type) {
    info.quantization = tensor_type_layout(*header.main_tensor_type)->name;
  }
  info.context_length = header.context_length;
  info.block_count = header.block_count;
  info.embedding_length = header.embedding_length;
  info.head_count = largest(header.head_count);
  info.head_count_kv =
      header.head_count_kv.empty() ? info.head_count : largest(header.head_count_kv);
  info.has_chat_template = header.has_chat_template;
  info.kv_cache_bytes_per_token = kv_cache_bytes_per_token(header);
  // One is added for the output layer: 32 blocks give 33.
  if (header.block_count && *header.block_count < kMaxLayers) {
    info.offloadable_layers = *header.block_count + 1;
  }
}

namespace {

// "2、3", or the first few and how many more: a name can claim up to 99999 parts.
std::string part_list(const std::vector<unsigned>& numbers) {
  // Parts 2 to 8 missing reads "2、3、4、5、6 等 7 个": the number at the end is the whole count, not
  // the remainder.
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < numbers.size() && i < kShown; ++i) {
    if (!text.empty()) text += "、";
    text += std::to_string(numbers[i]);
  }
  if (numbers.size() > kShown) text += " 等 " + std::to_string(numbers.size()) + " 个";
  return text;
}

}  // namespace

ModelInfo inspect_model(const ModelFiles& files) {
  ModelInfo info;
  info.split_count = static_cast<unsigned>(files.parts.size());
  std::vector<unsigned> missing;
  for (std::size_t i = 0; i < files.parts.size(); ++i) {
    if (files.parts[i].empty()) missing.push_back(static_cast<unsigned>(i + 1));
  }
  // Normally part 1; when that is missing, the first part present stands in, so the model still
  // has a path to show.
  auto first = std::find_if(files.parts.begin(), files.parts.end(),
                            [](const fs::path& part) { return !part.empty(); });
  if (first == files.parts.end()) {
    info.problem = "没有模型文件";
    return info;
  }
  info.path = *first;

  std::string problem;
  for (std::size_t i = 0; i < files.parts.size(); ++i) {
    if (files.parts[i].empty()) continue;
    ReadHeader part = header_cache().read(files.parts[i]);
    // Counted before the header is checked, so a part with an unreadable header still adds its
    // size.
    info.file_size += part.file_size;
    const bool split = files.parts.size() > 1;
    if (!part.header) {
      // The first problem found is kept; later parts are still read for their sizes and counts.
      if (problem.empty()) {
        problem = split ? "第 " + std::to_string(i + 1) + " 部分：" + part.header.error()
                        : part.header.error();
      }
      continue;
    }
    const GgufHeader& header = *part.header;
    info.parameter_count += header.parameter_count;
    if (i == 0) describe_header(header, info);
    // A header without a split count describes a whole model, which is one part. The split number
    // in the header counts from 0, as i does: the file named 00002 must hold 1.
    std::uint64_t declared = header.split_count.value_or(1);
    if (problem.empty() && !split && declared > 1) {
      problem = "是分卷模型（共 " + std::to_string(declared) +
                " 部分）的一部分，但文件名被改过，llama-server 找不到其余部分";
    } else if (problem.empty() && split &&
               (declared != files.parts.size() || header.split_number.value_or(0) != i)) {
      problem = "第 " + std::to_string(i + 1) + " 部分的文件头与文件名不符";
    }
  }
  // Replaces whatever the loop found: a missing part is reported ahead of a bad header in another.
  if (!missing.empty()) {
    problem = "缺少分卷：第 " + part_list(missing) + " 部分（共 " +
              std::to_string(files.parts.size()) + " 部分）";
  }
  // Checked last, because the architecture is also empty when part 1 is missing or unreadable, and
  // those cases already have a more exact reason.
  if (problem.empty() && info.architecture.empty()) {
    problem = "缺少模型架构信息（general.architecture）";
  }
  info.problem = problem;
  return info;
}

ModelInfo inspect_model_file(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) {
    ModelInfo info;
    info.path = file;
    info.problem = "文件不存在";
    return info;
  }
  auto split = parse_split_name(platform::display_path(file.filename()));
  if (!split) return inspect_model({{file}});

  // The sibling parts carry the same prefix and extension as the given name.
  std::string name = platform::display_path(file.filename());
  // The split name was accepted, so the last 5 bytes are the extension. Copying them keeps its
  // letter case, which matters where file names are case-sensitive.
  std::string extension = name.substr(name.size() - 5);
  ModelFiles files;
  for (unsigned number = 1; number <= split->count; ++number) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "-%05u-of-%05u", number, split->count);
    fs::path part =
        file.parent_path() / platform::path_from_utf8(split->prefix + digits + extension);
    // A missing part keeps its place as an empty path, so an index still tells the part number.
    files.parts.push_back(fs::exists(part, error) ? part : fs::path());
  }
  ModelInfo info = inspect_model(files);
  // The server has to be given part 1, so any other part is refused even when the set is complete,
  // and the path goes back to the file the user chose.
  if (split->number != 1) {
    info.path = file;
    info.problem = "这是分卷模型的第 " + std::to_string(split->number) + " 部分，请选择第 1 部分";
  }
  return info;
}

}  // namespace zelvoro
