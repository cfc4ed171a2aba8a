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

KeptLog::KeptLog(fs::path folder, std::string header, LogLimits limits)
    : folder_(std::move(folder)), header_(std::move(header)), limits_(limits) {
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
  if (file_.is_open()) file_.close();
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
    if (!file_.is_open() && !broken_) open_session(mark.when);
    write_line(mark.when, text);
  }
  if (dropped > 0) {
    write_line(Clock::now(),
               "[日志] 日志写入跟不上输出，" + std::to_string(dropped) + " 行没有写入日志文件");
  }
  if (file_.is_open() && !buffer_.empty()) {
    file_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    file_.flush();
  }
  buffer_.clear();
}

void KeptLog::open_session(Clock::time_point when) {
  if (file_.is_open()) {
    file_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    file_.close();
  }
  buffer_.clear();
  broken_ = false;
  std::error_code error;
  fs::create_directories(folder_, error);
  // Two sessions in one millisecond get the next free name.
  session_ = session_name(when);
  while (fs::exists(folder_ / current_part_file(session_), error)) {
    when += std::chrono::milliseconds(1);
    session_ = session_name(when);
  }
  file_.open(folder_ / current_part_file(session_), std::ios::binary | std::ios::trunc);
  if (!file_) {
    report_once("Cannot write the kept log in " + platform::display_path(folder_));
    broken_ = true;
    return;
  }
  file_bytes_ = 0;
  std::string first = "==== " + header_ + " · " + date_and_time(Clock::to_time_t(when)) + " ====\n";
  buffer_ += first;
  file_bytes_ += first.size();
  rotate();
}

void KeptLog::write_line(Clock::time_point when, std::string_view text) {
  if (broken_ || !file_.is_open()) return;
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
  file_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
  file_.close();
  fs::path current = folder_ / current_part_file(session_);
  if (Status moved = platform::replace_file(current, folder_ / earlier_part_file(session_));
      !moved) {
    report_once("Cannot set the kept log's earlier part aside: " + moved.error());
  }
  // Truncated even when the part could not be set aside: the file must stay bounded.
  file_.open(current, std::ios::binary | std::ios::trunc);
  file_bytes_ = 0;
  if (!file_) {
    report_once("Cannot write the kept log in " + platform::display_path(folder_));
    broken_ = true;
    return;
  }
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

void KeptLog::report_once(const std::string& problem) {
  if (reported_) return;
  reported_ = true;
  std::cerr << "[log] " << problem << "\n" << std::flush;
}

}  // namespace zelvoro
