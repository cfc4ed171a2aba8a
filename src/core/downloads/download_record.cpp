/*
 * Converts download records to the JSON kept between runs and back again, with one table of state
 * names serving both directions. Writing puts down the records it is handed as they are. Reading
 * checks every entry by itself and skips one that fails, so a damaged entry costs that download
 * and not the rest of the list. The received count is not written, so a record read back starts
 * with it at zero.
 */
#include "core/downloads/download_record.h"

#include <array>

#include "core/downloads/sha256.h"
#include "core/hub/hub_answers.h"
#include "core/hub/model_reference.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

using nlohmann::json;

// These words are stored as well as sent in event payloads. Renaming one makes records stored
// under the old word fail the lookup in state_named, and they are then dropped on reading. A new
// state needs a row here and a larger array size.
constexpr std::array<std::pair<DownloadState, std::string_view>, 7> kStateNames = {{
    {DownloadState::queued, "queued"},
    {DownloadState::downloading, "downloading"},
    {DownloadState::paused, "paused"},
    {DownloadState::verifying, "verifying"},
    {DownloadState::done, "done"},
    {DownloadState::failed, "failed"},
    {DownloadState::cancelled, "cancelled"},
}};

std::optional<DownloadState> state_named(std::string_view name) {
  for (const auto& [state, text] : kStateNames) {
    if (text == name) return state;
  }
  return std::nullopt;
}

// A missing key and a value of another type both give an empty string, so the caller's checks on
// the text cover either case and get never throws.
std::string text_of(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A missing key, a string, a fraction or a negative number such as -5 gives 0.
std::uint64_t count_of(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// Accepts 1 to 64 lowercase hex digits: "a1f0" passes, "A1F0" and "../x" do not.
bool id_ok(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string_view download_state_name(DownloadState state) {
  for (const auto& [known, text] : kStateNames) {
    if (known == state) return text;
  }
  return "failed";
}

json records_to_json(const std::vector<DownloadRecord>& records) {
  json list = json::array();
  for (const auto& record : records) {
    json parts = json::array();
    for (const auto& part : record.parts) {
      parts.push_back({{"path", part.path},
                       {"file_name", part.file_name},
                       {"size", part.size},
                       {"sha256", part.sha256},
                       {"validator", part.validator},
                       {"verified", part.verified}});
    }
    json entry = {{"id", record.id},
                  {"repository", record.repository},
                  {"revision", record.revision},
                  {"file", record.file},
                  {"folder", platform::display_path(record.folder)},
                  {"parts", parts},
                  {"state", download_state_name(record.state)},
                  {"total", record.total}};
    // Left out when empty; text_of turns the missing key back into an empty string on reading.
    if (!record.error.empty()) entry["error"] = record.error;
    list.push_back(std::move(entry));
  }
  return json{{"version", 1}, {"downloads", list}};
}

std::vector<DownloadRecord> records_from_json(const json& value) {
  std::vector<DownloadRecord> records;
  if (!value.is_object()) return records;
  auto list = value.find("downloads");
  if (list == value.end() || !list->is_array()) return records;
  for (const json& entry : *list) {
    if (!entry.is_object()) continue;
    DownloadRecord record;
    record.id = text_of(entry, "id");
    record.repository = text_of(entry, "repository");
    record.revision = text_of(entry, "revision");
    record.file = text_of(entry, "file");
    std::string folder = text_of(entry, "folder");
    auto state = state_named(text_of(entry, "state"));
    // Testing the state here is also what makes the dereference of it below valid.
    if (!id_ok(record.id) || !repository_id_ok(record.repository) ||
        !revision_ok(record.revision) || !repository_path_ok(record.file) || folder.empty() ||
        !state) {
      continue;
    }
    record.folder = platform::path_from_utf8(folder);
    // A relative folder would depend on the working directory of the run that reads it.
    if (!record.folder.is_absolute()) continue;
    record.state = *state;
    record.total = count_of(entry, "total");
    record.error = text_of(entry, "error");
    bool parts_ok = true;
    // An entry without a parts array is kept with no parts, as for a download whose file list was
    // not read yet. One bad part drops the whole record, because a split model with a part left
    // out would pass for a complete one.
    if (auto parts = entry.find("parts"); parts != entry.end() && parts->is_array()) {
      for (const json& item : *parts) {
        if (!item.is_object()) {
          parts_ok = false;
          break;
        }
        DownloadPart part;
        part.path = text_of(item, "path");
        part.file_name = text_of(item, "file_name");
        part.size = count_of(item, "size");
        part.sha256 = text_of(item, "sha256");
        part.validator = text_of(item, "validator");
        auto verified = item.find("verified");
        part.verified = verified != item.end() && verified->is_boolean() && verified->get<bool>();
        // An empty hash passes since the transfer may still learn it. The validator limit is the
        // one strong_etag applies.
        if (!repository_path_ok(part.path) || !file_name_ok(part.file_name) ||
            (!part.sha256.empty() && !is_sha256_hex(part.sha256)) || part.validator.size() > 256) {
          parts_ok = false;
          break;
        }
        record.parts.push_back(std::move(part));
      }
    }
    if (!parts_ok) continue;
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace zelvoro
