#include "core/discovery/stored_config.h"

#include <nlohmann/json.hpp>

#include "core/config/server_config_json.h"
#include "core/config/whole_file.h"
#include "core/text/utf8.h"

namespace zelvoro {

StoredConfig read_stored_config(const std::filesystem::path& file) {
  StoredConfig stored;
  auto text = read_whole_file(file);
  if (!text || !is_valid_utf8(*text)) return stored;
  if (auto config = parse_config_text(*text)) stored.config = std::move(*config);
  // Read on its own, so that a key is found whatever else the record holds.
  auto document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_object()) {
    auto key = document.find("api_key");
    if (key != document.end() && key->is_string() && !key->get_ref<const std::string&>().empty()) {
      stored.api_key = key->get<std::string>();
    }
  }
  return stored;
}

}  // namespace zelvoro
