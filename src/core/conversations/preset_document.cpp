/*
 * Checks the size, the JSON syntax and the outer shape of a presets document, stopping at the
 * first problem; the elements of "presets" are not looked into.
 */
#include "core/conversations/preset_document.h"

#include "core/conversations/bounded_json.h"

namespace zelvoro {

Status check_presets_document(std::string_view bytes) {
  if (bytes.size() > kMaxPresetsBytes) return fail("the presets are larger than 1 MiB");
  auto parsed = parse_bounded_json(bytes, "the presets");
  if (!parsed) return fail(parsed.error());
  const nlohmann::ordered_json& document = *parsed;
  if (!document.is_object()) return fail("the presets are not a JSON object");
  auto presets = document.find("presets");
  if (presets == document.end() || !presets->is_array()) return fail("\"presets\" is not an array");
  auto defaults = document.find("defaults");
  if (defaults == document.end() || !defaults->is_object()) {
    return fail("\"defaults\" is not an object");
  }
  // Looping over a JSON object yields its values, not its keys. An empty object passes, as
  // kEmptyPresets requires.
  for (const auto& preset : *defaults) {
    if (!preset.is_string()) return fail("a value of \"defaults\" is not a string");
  }
  return {};
}

}  // namespace zelvoro
