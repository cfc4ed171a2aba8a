// model-headers.json may be anything when it is read back: whatever its bytes, the reader gives
// entries the rest of the program can rely on (texts in UTF-8, tensors within the file's size,
// a tensor type the tables know, no path twice), each entry comes back the same once written
// and read again, and the description built on a header stays within its arithmetic.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "core/models/header_cache_file.h"
#include "core/models/model_info.h"
#include "core/models/tensor_types.h"
#include "core/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvoro;
  auto entries = parse_header_cache(std::string_view(reinterpret_cast<const char*>(data), size));
  std::set<std::filesystem::path> paths;
  for (const CachedHeader& entry : entries) {
    if (!entry.file.is_absolute() || !paths.insert(entry.file).second) __builtin_trap();
    const GgufHeader& header = entry.header;
    for (const auto* text : {&header.name, &header.architecture, &header.size_label}) {
      if (!is_valid_utf8(*text)) __builtin_trap();
    }
    if (header.required_size > entry.size) __builtin_trap();
    if (header.main_tensor_type && !tensor_type_layout(*header.main_tensor_type)) {
      __builtin_trap();
    }
    ModelInfo info;
    describe_header(header, info);
  }
  if (parse_header_cache(format_header_cache(entries)) != entries) __builtin_trap();
  return 0;
}
