// Model files come from anywhere: whatever their bytes, reading the header ends with a header or
// a reason, within bounded time and memory, and the description built on it (per-layer sums of
// numbers from the file) stays within its arithmetic.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/models/gguf_reader.h"
#include "core/models/model_info.h"
#include "core/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvoro::MemoryByteSource source(std::string_view(reinterpret_cast<const char*>(data), size));
  auto header = zelvoro::read_gguf_header(source);
  if (!header) {
    if (header.error().empty() || !zelvoro::is_valid_utf8(header.error())) __builtin_trap();
    return 0;
  }
  for (const auto* text : {&header->name, &header->architecture, &header->size_label}) {
    if (!zelvoro::is_valid_utf8(*text)) __builtin_trap();
  }
  if (header->required_size > size) __builtin_trap();
  zelvoro::ModelInfo info;
  zelvoro::describe_header(*header, info);
  return 0;
}
