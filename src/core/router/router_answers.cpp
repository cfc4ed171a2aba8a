/*
 * Reads the router's JSON into model states, a load fraction or an error message, without throwing
 * on malformed text. The list and the events go through the same field readers, so both give the
 * same kind of RouterModelStatus, though only a "loaded" event adds context and GPU memory. A
 * missing or mistyped detail leaves its optional empty, while a missing name or state drops the
 * whole entry or event.
 */
#include "core/router/router_answers.h"

#include <algorithm>
#include <cmath>

#include "core/text/utf8.h"

namespace zelvoro {
namespace {

using nlohmann::json;

// With exceptions off, a syntax error gives a discarded value, which becomes nullopt here. A valid
// JSON "null" is still a value, so callers check for an object themselves.
std::optional<json> parse_json(std::string_view text) {
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// An empty string counts as missing, so a name or state that gets through has at least one byte
// and is valid UTF-8.
std::optional<std::string> text_field(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string text = found->get<std::string>();
  if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::int64_t> integer_field(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // The library keeps large positive numbers as unsigned, and get<int64_t>() would convert them
  // without a check: 18446744073709551615 would come out as -1.
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

// The status object shared by the list ("status": {"value": ...}) and the events
// ("data": {"status": ...}).
void read_status_details(const json& details, RouterModelStatus& status) {
  status.exit_code = integer_field(details, "exit_code");
  if (auto progress = details.find("progress"); progress != details.end()) {
    status.progress = load_fraction(*progress);
  }
}

// What a loaded model's server reported with its readiness: {"info": {"meta": {"n_ctx": N}},
// "memory": {"devices": [{"kind": "device", "model": bytes, ...}, ...]}}.
void read_loaded_details(const json& details, RouterModelStatus& status) {
  // The context is read before the memory, so a malformed memory report, which returns early
  // below, does not lose it. A context of zero or less is left unset.
  if (auto info = details.find("info"); info != details.end() && info->is_object()) {
    if (auto meta = info->find("meta"); meta != info->end() && meta->is_object()) {
      if (auto context = integer_field(*meta, "n_ctx"); context && *context > 0) {
        status.context_per_slot = context;
      }
    }
  }
  auto memory = details.find("memory");
  if (memory == details.end() || !memory->is_object()) return;
  auto devices = memory->find("devices");
  if (devices == memory->end() || !devices->is_array()) return;
  // The sum is stored only after the whole array has been read. One malformed entry returns early
  // and leaves the figure unknown rather than too low. An empty array, or one with no "device"
  // entries, gives a known 0.
  std::uint64_t on_gpu = 0;
  for (const auto& device : *devices) {
    if (!device.is_object()) return;
    auto kind = device.find("kind");
    if (kind == device.end() || !kind->is_string()) return;
    if (*kind != "device") continue;
    auto bytes = integer_field(device, "model");
    if (!bytes || *bytes < 0) return;
    on_gpu += static_cast<std::uint64_t>(*bytes);
  }
  status.gpu_model_bytes = on_gpu;
}

}  // namespace

std::optional<double> load_fraction(const json& progress) {
  if (!progress.is_object()) return std::nullopt;
  auto value = progress.find("value");
  if (value == progress.end() || !value->is_number()) return std::nullopt;
  double fraction = value->get<double>();
  // NaN and infinity are dropped before the clamp, which would let NaN through and turn infinity
  // into a finished load.
  if (!std::isfinite(fraction)) return std::nullopt;
  fraction = std::clamp(fraction, 0.0, 1.0);
  auto stages = progress.find("stages");
  auto current = progress.find("current");
  if (stages == progress.end() || !stages->is_array() || stages->empty() ||
      current == progress.end() || !current->is_string()) {
    return fraction;
  }
  auto at = std::find(stages->begin(), stages->end(), *current);
  if (at == stages->end()) return fraction;
  // With three stages, the second one current and a value of 0.5, one stage lies before it and the
  // result is (1 + 0.5) / 3 = 0.5. Since the value is at most 1, the result stays within 0 to 1.
  auto before = static_cast<double>(std::distance(stages->begin(), at));
  return (before + fraction) / static_cast<double>(stages->size());
}

Result<std::vector<RouterModelStatus>> parse_models_answer(std::string_view body) {
  auto document = parse_json(body);
  if (!document || !document->is_object()) return fail("the model list is not a JSON object");
  auto data = document->find("data");
  if (data == document->end() || !data->is_array()) return fail("the model list has no data");
  std::vector<RouterModelStatus> models;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;
    auto name = text_field(entry, "id");
    auto status = entry.find("status");
    if (!name || status == entry.end() || !status->is_object()) continue;
    auto value = text_field(*status, "value");
    if (!value) continue;
    RouterModelStatus model{*name, *value, std::nullopt, std::nullopt};
    read_status_details(*status, model);
    // The list marks a crash with "failed"; its exit code is what counts.
    auto failed = status->find("failed");
    // A crash marked with exit code 0 or none gets 1, because RouterModelStatus::failed() needs a
    // nonzero code. A real code such as 139 is kept.
    if (failed != status->end() && failed->is_boolean() && failed->get<bool>() &&
        model.exit_code.value_or(0) == 0) {
      model.exit_code = 1;
    }
    models.push_back(std::move(model));
  }
  return models;
}

std::optional<RouterModelStatus> parse_model_event(std::string_view data) {
  auto document = parse_json(data);
  if (!document || !document->is_object()) return std::nullopt;
  auto event = text_field(*document, "event");
  auto name = text_field(*document, "model");
  if (!event || !name || (*event != "model_status" && *event != "status_change")) {
    return std::nullopt;
  }
  auto details = document->find("data");
  if (details == document->end() || !details->is_object()) return std::nullopt;
  auto status = text_field(*details, "status");
  if (!status) return std::nullopt;
  RouterModelStatus model{*name, *status, std::nullopt, std::nullopt};
  read_status_details(*details, model);
  // The state decides whether these details are read, so an event for another state leaves them
  // unset even if it carries them.
  if (model.status == "loaded") read_loaded_details(*details, model);
  return model;
}

std::string router_error_text(std::string_view body) {
  // A body that is not JSON, or whose message is missing, empty or not a string, falls through to
  // its first 200 bytes.
  if (auto document = parse_json(body); document && document->is_object()) {
    if (auto error = document->find("error"); error != document->end() && error->is_object()) {
      if (auto message = text_field(*error, "message")) return *message;
    }
  }
  // A cut through a character, or bytes that are no text, show as replacement characters.
  return replace_invalid_utf8(body.substr(0, 200));
}

}  // namespace zelvoro
