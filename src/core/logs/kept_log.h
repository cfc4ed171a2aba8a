#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/logs/log_rotation.h"

namespace zelvoro {

// The server's log kept on disk, one file per session, so that the lines before a crash survive
// the window. Callers only queue lines (any thread, cheap: a copy under a lock); one writer
// thread formats them with their time, writes them in batches and rotates the files. The
// queued texts share one buffer, reused from batch to batch, so a line costs no allocation of
// its own. Nothing is
// ever waited for on the callers' side: if the disk falls behind by more than
// `kMaxPendingBytes`, further lines are counted and their number written in their place.
class KeptLog {
 public:
  static constexpr std::size_t kMaxPendingBytes = 8u << 20;

  // `folder` is created with the first file. `header` opens every session file (the program and
  // its version).
  KeptLog(std::filesystem::path folder, std::string header, LogLimits limits = {});
  ~KeptLog();
  KeptLog(const KeptLog&) = delete;
  KeptLog& operator=(const KeptLog&) = delete;

  // The lines from now on go to a new session file.
  void begin_session();
  void append(std::string_view line);

  // Returns once everything queued before the call is written (or dropped, when the folder cannot
  // be written).
  void flush();

  // Writes what is queued and ends the writer; later lines are dropped. Called at exit, while
  // detached server threads may still be logging.
  void close();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  using Clock = std::chrono::system_clock;
  struct Mark {
    Clock::time_point when;
    std::size_t end;  // where the line's text ends in Queued::text
    bool session_start;
  };
  // Lines waiting for the writer: their texts one after another, and a mark for each.
  struct Queued {
    std::string text;
    std::vector<Mark> marks;
  };

  void queue(Clock::time_point when, std::string_view text, bool session_start);
  void run();
  void write_batch(const Queued& batch, std::uint64_t dropped);
  void open_session(Clock::time_point when);
  void write_line(Clock::time_point when, std::string_view text);
  void set_earlier_part_aside();
  void rotate();
  void report_once(const std::string& problem);

  const std::filesystem::path folder_;
  const std::string header_;
  const LogLimits limits_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable written_;
  Queued pending_;
  std::uint64_t dropped_ = 0;
  std::uint64_t queued_count_ = 0;
  std::uint64_t written_count_ = 0;
  bool closing_ = false;
  bool closed_ = false;

  // The writer thread's own.
  std::ofstream file_;
  std::string session_;
  std::uintmax_t file_bytes_ = 0;
  std::string buffer_;
  bool broken_ = false;
  bool reported_ = false;
  std::time_t stamped_second_ = -1;
  std::string stamp_;

  std::thread writer_;
};

}  // namespace zelvoro
