#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvoro {

// How much of the server's log is kept on disk.
struct LogLimits {
  // The newest sessions kept, the current one included.
  std::size_t max_sessions = 10;
  // All kept files together; the oldest sessions go first.
  std::uintmax_t max_total_bytes = 20u << 20;
  // A session's file is set aside as its earlier part when it reaches this size, and the part set
  // aside before is dropped: a session holds at most two parts, and always its latest lines.
  std::uintmax_t part_bytes = 4u << 20;
};

// A session's files are "server-<local time>.log" and, set aside, "server-<local time>.1.log";
// the time (20261217-083000-123) sorts the sessions from oldest to newest.
std::string session_name(std::chrono::system_clock::time_point start);
std::string current_part_file(std::string_view session);
std::string earlier_part_file(std::string_view session);

// The session a kept log file belongs to, or "" for any other file.
std::string session_of(std::string_view file_name);

struct KeptLogFile {
  std::string name;
  std::uintmax_t size = 0;
};

// The files to delete so that at most `max_sessions` sessions and `max_total_bytes` remain:
// whole sessions, oldest first. The current session is never deleted, even when it alone is
// over the size. Other files in the folder are not looked at.
std::vector<std::string> files_to_remove(const std::vector<KeptLogFile>& files,
                                         std::string_view current_session, const LogLimits& limits);

// The files to delete first when the disk is full: those of the oldest session other than
// `current_session`, or, when there is no other, the earlier part of the current one (its
// latest lines are worth more). Empty when nothing is left to delete.
std::vector<std::string> files_to_free_room(const std::vector<KeptLogFile>& files,
                                            std::string_view current_session);

}  // namespace zelvoro
