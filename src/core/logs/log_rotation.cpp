/*
 * Builds and parses session file names and decides which files should go, without touching the
 * disk: callers pass in names and sizes and get back the names to delete. The fixed-width time
 * stamp makes plain string order the same as time order, and both selection functions rely on this
 * to find the oldest session. They group files through session_of, so a name it rejects is never
 * chosen.
 */
#include "core/logs/log_rotation.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/platform/local_time.h"

namespace zelvoro {
namespace {

constexpr std::string_view kPrefix = "server-";
constexpr std::string_view kCurrentSuffix = ".log";
constexpr std::string_view kEarlierSuffix = ".1.log";
// "20261217-083000-123"
constexpr std::size_t kStampLength = 19;

bool is_stamp(std::string_view text) {
  if (text.size() != kStampLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dashes sit after the eight date digits (index 8) and the six time digits (index 15); every
    // other position must be a digit.
    bool dash = i == 8 || i == 15;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

}  // namespace

std::string session_name(std::chrono::system_clock::time_point start) {
  using namespace std::chrono;
  auto seconds = time_point_cast<std::chrono::seconds>(start);
  auto millis = duration_cast<milliseconds>(start - seconds).count();
  std::tm calendar = platform::local_time(system_clock::to_time_t(seconds));
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03d", calendar.tm_year + 1900,
                calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                calendar.tm_sec, static_cast<int>(millis));
  return std::string(kPrefix) + stamp;
}

std::string current_part_file(std::string_view session) {
  return std::string(session) + std::string(kCurrentSuffix);
}

std::string earlier_part_file(std::string_view session) {
  return std::string(session) + std::string(kEarlierSuffix);
}

std::string session_of(std::string_view file_name) {
  if (!file_name.starts_with(kPrefix)) return "";
  std::string_view rest = file_name.substr(kPrefix.size());
  for (auto suffix : {kEarlierSuffix, kCurrentSuffix}) {
    // Both suffixes end in ".log", so the exact length tells them apart: after the prefix, a
    // current part has 19 + 4 = 23 characters and an earlier part 19 + 6 = 25.
    if (rest.size() == kStampLength + suffix.size() && rest.ends_with(suffix) &&
        is_stamp(rest.substr(0, kStampLength))) {
      return std::string(file_name.substr(0, kPrefix.size() + kStampLength));
    }
  }
  return "";
}

std::vector<std::string> files_to_remove(const std::vector<KeptLogFile>& files,
                                         std::string_view current_session,
                                         const LogLimits& limits) {
  struct Session {
    std::uintmax_t bytes = 0;
    std::vector<std::string> files;
  };
  // Ordered by name, which is by start time.
  std::map<std::string, Session, std::less<>> sessions;
  std::uintmax_t total = 0;
  for (const auto& file : files) {
    std::string session = session_of(file.name);
    if (session.empty()) continue;
    sessions[session].bytes += file.size;
    sessions[session].files.push_back(file.name);
    total += file.size;
  }

  std::vector<std::string> removed;
  std::size_t count = sessions.size();
  for (auto& [name, session] : sessions) {
    // Both limits must hold before the loop stops. With 12 sessions, a maximum of 10 and little
    // data, the two oldest go and the count reaches 10.
    if (count <= limits.max_sessions && total <= limits.max_total_bytes) break;
    // Skipped but still counted in both totals, so its size can push older sessions out.
    if (name == current_session) continue;
    removed.insert(removed.end(), session.files.begin(), session.files.end());
    total -= session.bytes;
    --count;
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

std::vector<std::string> files_to_free_room(const std::vector<KeptLogFile>& files,
                                            std::string_view current_session) {
  std::string oldest;
  for (const auto& file : files) {
    std::string session = session_of(file.name);
    if (session.empty() || session == current_session) continue;
    if (oldest.empty() || session < oldest) oldest = session;
  }
  std::vector<std::string> removed;
  for (const auto& file : files) {
    std::string session = session_of(file.name);
    // With another session found, both its parts go. Otherwise only the current session's earlier
    // part matches, never the file being written; an empty current_session matches nothing.
    if (!oldest.empty() ? session == oldest
                        : !current_session.empty() && session == current_session &&
                              file.name == earlier_part_file(session)) {
      removed.push_back(file.name);
    }
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace zelvoro
