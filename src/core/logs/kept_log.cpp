#include "core/logs/kept_log.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/platform/file_access.h"
#include "core/platform/local_time.h"
#include "core/platform/memory.h"
#include "core/platform/paths.h"
#include "core/platform/thread_priority.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

std::string two_digits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string date_and_time(std::time_t time) {
  std::tm calendar = platform::local_time(time);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", calendar.tm_year + 1900,
                calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                calendar.tm_sec);
  return text;
}

}  // namespace

KeptLog::KeptLog(fs::path folder, std::string header, LogLimits limits, Tell tell,
                 std::unique_ptr<LogFileSink> sink)
    : folder_(std::move(folder)),
      header_(std::move(header)),
      limits_(limits),
      tell_(std::move(tell)),
      sink_(sink ? std::move(sink) : make_file_sink()) {
  writer_ = std::thread([this] {
    platform::lower_this_thread_priority();
    run();
  });
}

KeptLog::~KeptLog() { close(); }

void KeptLog::begin_session() { queue(Clock::now(), {}, true); }

void KeptLog::append(std::string_view line) { queue(Clock::now(), line, false); }

void KeptLog::queue(Clock::time_point when, std::string_view text, bool session_start) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    // The writer sleeps only while nothing waits, so only the first line needs to wake it.
    wake = pending_.marks.empty() && dropped_ == 0;
    // A session's beginning is never dropped, so the next lines still go where they belong.
    if (!session_start && pending_.text.size() + text.size() > kMaxPendingBytes) {
      ++dropped_;
    } else {
      pending_.text.append(text);
      pending_.marks.push_back({when, pending_.text.size(), session_start});
      ++queued_count_;
    }
  }
  if (wake) work_.notify_one();
}

void KeptLog::flush() {
  std::unique_lock lock(mutex_);
  std::uint64_t target = queued_count_;
  written_.wait(lock, [&] { return written_count_ >= target || closed_; });
}

void KeptLog::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void KeptLog::run() {
  // A batch's buffers go back to the callers for the next one; after a flood, buffers larger
  // than this are let go rather than kept for the rest of the program's life.
  constexpr std::size_t kKeptBufferBytes = 256u << 10;
  Queued batch;
  bool let_go = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    auto has_work = [&] { return !pending_.marks.empty() || dropped_ > 0 || closing_; };
    if (let_go && !has_work()) {
      // The flood is over: what its buffers took goes back to the system, once.
      let_go = false;
      lock.unlock();
      platform::return_freed_memory();
      lock.lock();
      continue;
    }
    work_.wait(lock, has_work);
    if (pending_.marks.empty() && dropped_ == 0) break;
    std::swap(batch, pending_);
    std::uint64_t dropped = std::exchange(dropped_, 0);
    std::uint64_t upto = queued_count_;
    lock.unlock();
    write_batch(batch, dropped);
    if (batch.text.capacity() > kKeptBufferBytes) {
      batch = Queued();
      let_go = true;
    } else {
      batch.text.clear();
      batch.marks.clear();
    }
    lock.lock();
    written_count_ = upto;
    written_.notify_all();
  }
  closed_ = true;
  written_.notify_all();
  lock.unlock();
  sink_->close();
}

void KeptLog::write_batch(const Queued& batch, std::uint64_t dropped) {
  std::size_t start = 0;
  for (const auto& mark : batch.marks) {
    std::string_view text(batch.text.data() + start, mark.end - start);
    start = mark.end;
    if (mark.session_start) {
      open_session(mark.when);
      continue;
    }
    if (!sink_->is_open() && !broken_) open_session(mark.when);
    write_line(mark.when, text);
  }
  if (dropped > 0) {
    write_line(Clock::now(),
               "[日志] 日志写入跟不上输出，" + std::to_string(dropped) + " 行没有写入日志文件");
  }
  if (sink_->is_open() && !buffer_.empty()) (void)write_out(buffer_);
  buffer_.clear();
}

void KeptLog::open_session(Clock::time_point when) {
  if (sink_->is_open()) {
    (void)write_out(buffer_);
    sink_->close();
  }
  buffer_.clear();
  // Each session tries again, whatever became of the last one.
  broken_ = false;
  told_ = false;
  std::error_code error;
  fs::create_directories(folder_, error);
  // Two sessions in one millisecond get the next free name.
  session_ = session_name(when);
  while (fs::exists(folder_ / current_part_file(session_), error)) {
    when += std::chrono::milliseconds(1);
    session_ = session_name(when);
  }
  if (!open_part(folder_ / current_part_file(session_))) return;
  file_bytes_ = 0;
  std::string first = "==== " + header_ + " · " + date_and_time(Clock::to_time_t(when)) + " ====\n";
  buffer_ += first;
  file_bytes_ += first.size();
  rotate();
}

void KeptLog::write_line(Clock::time_point when, std::string_view text) {
  if (broken_ || !sink_->is_open()) return;
  auto second = std::chrono::time_point_cast<std::chrono::seconds>(when);
  std::time_t time = Clock::to_time_t(second);
  if (time != stamped_second_) {
    std::tm calendar = platform::local_time(time);
    stamp_ = two_digits(calendar.tm_hour) + ":" + two_digits(calendar.tm_min) + ":" +
             two_digits(calendar.tm_sec) + ".";
    stamped_second_ = time;
  }
  auto millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(when - second).count());
  const char millis_text[4] = {static_cast<char>('0' + millis / 100),
                               static_cast<char>('0' + millis / 10 % 10),
                               static_cast<char>('0' + millis % 10), ' '};
  std::size_t size = stamp_.size() + 4 + text.size() + 1;
  if (file_bytes_ > 0 && file_bytes_ + size > limits_.part_bytes) set_earlier_part_aside();
  if (broken_) return;
  buffer_ += stamp_;
  buffer_.append(millis_text, sizeof millis_text);
  buffer_ += text;
  buffer_ += '\n';
  file_bytes_ += size;
}

void KeptLog::set_earlier_part_aside() {
  bool written = write_out(buffer_);
  buffer_.clear();
  if (!written) return;
  sink_->close();
  fs::path current = folder_ / current_part_file(session_);
  if (Status moved = platform::replace_file(current, folder_ / earlier_part_file(session_));
      !moved) {
    report_once("Cannot set the kept log's earlier part aside: " + moved.error());
  }
  // Truncated even when the part could not be set aside: the file must stay bounded.
  file_bytes_ = 0;
  if (!open_part(current)) return;
  rotate();
}

void KeptLog::rotate() {
  std::vector<KeptLogFile> files;
  std::error_code error;
  std::string writing = current_part_file(session_);
  for (fs::directory_iterator entries(folder_, error), end; !error && entries != end;
       entries.increment(error)) {
    std::error_code size_error;
    std::uintmax_t size = entries->file_size(size_error);
    if (size_error) size = 0;
    std::string name = platform::display_path(entries->path().filename());
    // The part being written counts as full: it grows until the next look, and the bound must
    // hold in between.
    if (name == writing) size = std::max<std::uintmax_t>(size, limits_.part_bytes);
    files.push_back({std::move(name), size});
  }
  for (const auto& name : files_to_remove(files, session_, limits_)) {
    fs::remove(folder_ / name, error);
  }
}

bool KeptLog::open_part(const fs::path& file) {
  Status opened = sink_->open(file);
  // Even an empty file needs room on some file systems.
  while (!opened && free_room()) opened = sink_->open(file);
  if (!opened) {
    give_up(opened.error());
    return false;
  }
  return true;
}

bool KeptLog::write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    Written written = sink_->write(bytes);
    bytes.remove_prefix(std::min(written.bytes, bytes.size()));
    if (written.error.empty()) return true;
    // Most likely the disk is full: older sessions make room for the one being written, which
    // holds the lines a crash report needs. The part of the batch that did not fit follows.
    if (free_room()) {
      tell_failure(written.error, false);
      continue;
    }
    give_up(written.error);
    return false;
  }
  return true;
}

bool KeptLog::free_room() {
  std::vector<KeptLogFile> files;
  std::error_code error;
  for (fs::directory_iterator entries(folder_, error), end; !error && entries != end;
       entries.increment(error)) {
    files.push_back({platform::display_path(entries->path().filename()), 0});
  }
  auto doomed = files_to_free_room(files, session_);
  bool freed = false;
  for (const auto& name : doomed) freed = fs::remove(folder_ / name, error) || freed;
  return freed;
}

void KeptLog::give_up(const std::string& reason) {
  report_once("Cannot write the kept log in " + platform::display_path(folder_) + ": " + reason);
  broken_ = true;
  sink_->close();
  tell_failure(reason, true);
}

void KeptLog::tell_failure(const std::string& reason, bool given_up) {
  if (told_ || !tell_) return;
  told_ = true;
  std::string line =
      "[日志] 无法写入日志文件 (" + platform::display_path(folder_) + ": " + reason + ")";
  if (given_up) {
    line += "，本次服务会话的日志不再保存到文件，下次启动服务时再试";
  } else {
    line += "，已删除最早的日志以腾出空间";
  }
  tell_(line);
}

void KeptLog::report_once(const std::string& problem) {
  if (reported_) return;
  reported_ = true;
  std::cerr << "[log] " << problem << "\n" << std::flush;
}

}  // namespace zelvoro
