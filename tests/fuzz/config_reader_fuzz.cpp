// config.json's bytes through the reader: decoding, parsing into the record, and the record's
// way back out. Besides crashes and sanitizer reports it checks what the program relies on: the
// decoded text is UTF-8, every record read can be written, and the written file (and the form
// the page gets) reads back as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config/config_encoding.h"
#include "core/config/server_config_json.h"
#include "core/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvoro;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto text = decode_config_bytes(bytes);
  if (!text) return 0;
  if (!is_valid_utf8(*text)) std::abort();

  auto config = parse_config_text(*text);
  if (!config) return 0;

  auto written = format_config_text(*config);
  if (!written) std::abort();
  auto reread = parse_config_text(*written);
  if (!reread || !(*reread == *config)) std::abort();

  auto page = nlohmann::json::parse(config_to_json(*config).dump());
  auto from_page = config_from_json(page);
  if (!from_page || !(*from_page == *config)) std::abort();
  return 0;
}
