/*
 * Builds and reads the names of temporary files, and deletes those left behind by writers that
 * have ended. Cleaning walks one folder: each name is cut at its marker, offered to the caller's
 * `owns` and parsed, then its file is judged by type, age and writer before it is removed. The
 * form for one file is the same pass with an `owns` that accepts a single name. File system errors
 * skip an entry or end the pass, and are not reported.
 */
#include "core/config/temporary_files.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/paths.h"
#include "core/platform/process_id.h"

namespace zelvoro {
namespace {

constexpr std::string_view kMarker = ".tmp-";

// Decimal digits only, no sign, no leading blank; fits the type.
template <class Number>
std::optional<Number> read_number(std::string_view text) {
  Number value{};
  // Twenty digits are enough for the largest 64-bit value, 18446744073709551615. A number too big
  // for a smaller type is refused by from_chars below.
  if (text.empty() || text.size() > 20) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty parts are kept, so "412--7" gives "412", "" and "7", and read_number then refuses the
// empty one. An empty text gives one empty part.
std::vector<std::string_view> split_on_dash(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dash = text.find('-');
    parts.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) return parts;
    text.remove_prefix(dash + 1);
  }
}

}  // namespace

std::filesystem::path temporary_file_for(const std::filesystem::path& file, std::uint32_t process,
                                         std::uint64_t count) {
  auto temporary = file;
  temporary += std::string(kMarker) + std::to_string(process) + "-" + std::to_string(count);
  return temporary;
}

std::optional<TemporaryName> parse_temporary_name(const std::string& file_name,
                                                  const std::string& name) {
  std::string prefix = file_name + std::string(kMarker);
  if (!name.starts_with(prefix)) return std::nullopt;
  auto parts = split_on_dash(std::string_view(name).substr(prefix.size()));
  for (auto part : parts) {
    if (!read_number<std::uint64_t>(part)) return std::nullopt;
  }
  // "412-7" has two parts and names process 412. The first part passed as a 64-bit number above
  // but must also fit 32 bits, so "4294967296-1" is no temporary name.
  if (parts.size() == 2) {
    auto process = read_number<std::uint32_t>(parts[0]);
    if (!process) return std::nullopt;
    return TemporaryName{*process};
  }
  if (parts.size() == 3) return TemporaryName{std::nullopt};
  return std::nullopt;
}

bool is_stale_temporary(const TemporaryName& temporary, std::chrono::seconds age,
                        std::uint32_t this_process, bool (*process_in_use)(std::uint32_t)) {
  using namespace std::chrono_literals;
  if (!temporary.process) return age >= 1min;
  // Asked before the test for our own process, so a file an hour old goes even when its id equals
  // ours: it may come from an ended process that had the same id.
  if (age >= 1h) return true;
  if (*temporary.process == this_process) return false;
  return !process_in_use(*temporary.process);
}

void remove_stale_temporaries(const std::filesystem::path& file) {
  // Display text, not string(): that throws on Windows for a name the code page cannot hold.
  const std::string file_name = platform::display_path(file.filename());
  auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  remove_stale_temporaries_in(folder,
                              [&file_name](std::string_view name) { return name == file_name; });
}

void remove_stale_temporaries_in(const std::filesystem::path& folder,
                                 const std::function<bool(std::string_view)>& owns) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  const auto this_process = platform::current_process_id();
  // Stepped with an error code: the range form throws when a step fails.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const auto& entry = *entries;
    const std::string name = platform::display_path(entry.path().filename());
    // The last marker counts: in "a.tmp-b.tmp-412-7" the file name is "a.tmp-b".
    auto marker = name.rfind(kMarker);
    if (marker == std::string::npos || marker == 0) continue;
    const std::string file_name = name.substr(0, marker);
    if (!owns(file_name)) continue;
    auto temporary = parse_temporary_name(file_name, name);
    if (!temporary) continue;
    // symlink_status: a link named like our file is not ours, whatever it points at.
    if (!std::filesystem::is_regular_file(entry.symlink_status(error)) || error) continue;
    auto written = std::filesystem::last_write_time(entry.path(), error);
    if (error) continue;
    auto age = std::filesystem::file_time_type::clock::now() - written;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age);
    // A file dated in the future, say after a clock change, counts as just written.
    if (seconds.count() < 0) seconds = std::chrono::seconds(0);
    if (is_stale_temporary(*temporary, seconds, this_process, platform::process_id_in_use)) {
      std::filesystem::remove(entry.path(), error);
    }
    error.clear();
  }
}

}  // namespace zelvoro
