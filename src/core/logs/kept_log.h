#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/logs/log_file_sink.h"
#include "core/logs/log_rotation.h"

namespace zelvoro {

// The server's log kept on disk, one file per session, so that the lines before a crash survive
// the window. Callers only queue lines (any thread, cheap: a copy under a lock); one writer
// thread formats them with their time, writes them in batches and rotates the files. The
// queued texts share one buffer, reused from batch to batch, so a line costs no allocation of
// its own. Nothing is
// ever waited for on the callers' side: if the disk falls behind by more than
// `kMaxPendingBytes`, further lines are counted and their number written in their place. A full
// disk takes room from the oldest sessions; a write that still fails is told once and ends the
// session's file, and the next session tries again.
class KeptLog {
 public:
  static constexpr std::size_t kMaxPendingBytes = 8u << 20;

  // Tells the user of a problem with the kept log, with a line for the log panel.
  using Tell = std::function<void(const std::string& line)>;

  // `folder` is created with the first file. `header` opens every session file (the program and
  // its version). `tell` is called on the writer thread; `sink` is where the bytes go (the file
  // system when none is given).
  KeptLog(std::filesystem::path folder, std::string header, LogLimits limits = {}, Tell tell = {},
          std::unique_ptr<LogFileSink> sink = nullptr);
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
  // Writes the bytes to the open file. A disk that is full gets room from the oldest sessions,
  // one at a time, and the rest of the bytes are written again; without room left the session
  // is given up (the next one tries again). Says whether all of them were written.
  bool write_out(std::string_view bytes);
  // Opens the session's current part, making room as write_out does.
  bool open_part(const std::filesystem::path& file);
  // Deletes the files of the oldest session (files_to_free_room); false when there were none.
  bool free_room();
  // The kept log of this session has failed for `reason`: no more of it is written.
  void give_up(const std::string& reason);
  // Tells the user, at most once a session, that writing failed for `reason`.
  void tell_failure(const std::string& reason, bool given_up);
  void report_once(const std::string& problem);

  const std::filesystem::path folder_;
  const std::string header_;
  const LogLimits limits_;
  const Tell tell_;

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
  std::unique_ptr<LogFileSink> sink_;
  std::string session_;
  std::uintmax_t file_bytes_ = 0;
  std::string buffer_;
  bool broken_ = false;
  bool reported_ = false;
  // This session's failure has been told.
  bool told_ = false;
  std::time_t stamped_second_ = -1;
  std::string stamp_;

  std::thread writer_;
};

}  // namespace zelvoro
