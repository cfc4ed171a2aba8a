#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config/server_config.h"
#include "core/result.h"

namespace zelvoro {

// The record from a JSON value: an object with the eighteen keys (others are skipped), or an
// array of the values in key order. The six later keys (`api_key`, `start_with_session`,
// `start_server_on_launch`, `serve_mode`, `models_max`, `model_settings`), the last, may be left
// out of either: no key, settings off, one model served, no per-model settings. Texts must be
// strings, integers must fit their type (`gpu_layers` may be negative: -1 is automatic), floats
// take any number a 32-bit float can hold, `model_settings` maps names to objects with an
// optional `context_size` and `gpu_layers`. The error names the offending key.
Result<ServerConfig> config_from_json(const nlohmann::json& value);

// The record as the page sees it. Floats carry their shortest 32-bit text (0.1, not
// 0.10000000149011612), so what the page shows is what the file says. Keys keep the record's
// order, as in the file.
nlohmann::ordered_json config_to_json(const ServerConfig& config);

// A whole config.json document: as config_from_json, and besides a key given twice and
// anything but white space after the document are errors.
Result<ServerConfig> parse_config_text(std::string_view text);

// The file form: two-space indented object, keys in record order, no final newline. Fails
// only for a float that JSON cannot hold or a text that is not UTF-8.
Result<std::string> format_config_text(const ServerConfig& config);

}  // namespace zelvoro
