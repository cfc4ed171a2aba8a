/*
 * Reads the bytes, decodes them to text and parses that into a config; a failure at any step ends
 * with the defaults, not an error.
 */
#include "core/discovery/stored_config.h"

#include "core/config/config_encoding.h"
#include "core/config/server_config_json.h"
#include "core/config/whole_file.h"

namespace zelvoro {

StoredConfig read_stored_config(const std::filesystem::path& file) {
  StoredConfig stored;
  auto bytes = read_whole_file(file);
  if (!bytes) return stored;
  auto text = decode_config_bytes(*bytes);
  if (!text) return stored;
  auto config = parse_config_text(*text);
  if (!config) return stored;
  stored.config = std::move(*config);
  // An empty key leaves the optional empty.
  if (!stored.config.api_key.empty()) stored.api_key = stored.config.api_key;
  return stored;
}

}  // namespace zelvoro
