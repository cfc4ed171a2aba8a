/*
 * Drives KeptLog through real folders: lines are queued by append, written to session files by a
 * writer thread, and read back once flush or close has returned. The cases cover session files,
 * size limits, full disks, an overfull queue and lines that arrive through KeptLogEmitter from
 * several threads. Full disks are played by SmallDisk, a sink that counts the bytes in the folder,
 * and on Linux also by a small mounted file system. A test must flush or close before it looks at
 * the folder, since append does not wait for the write.
 */
#include "core/logs/kept_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "core/logs/kept_log_emitter.h"
#include "core/logs/log_export.h"
#include "core/logs/log_file_sink.h"
#include "core/platform/paths.h"
#include "core/server/start_task.h"
#include "support/fake_server_folder.h"
#include "support/recording_emitter.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using zelvoro::testing::read_text_file;
using zelvoro::testing::ScratchFolder;

// The kept files of the folder: name → content, in name order (oldest session first).
std::map<std::string, std::string> kept_files(const fs::path& folder) {
  // A std::map sorts by name, and session names start with their time, so begin() is the oldest
  // session and rbegin() the newest.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = read_text_file(entry.path());
  }
  return files;
}

// A file's lines without their time stamps ("12:34:56.789 "); the header line stays as it is.
std::vector<std::string> lines_of(const std::string& text) {
  // Each line, the last one too, must end in a newline; the search for the next line starts just
  // behind it.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (!line.starts_with("====")) {
      // "12:34:56.789 " is 13 characters long, with a colon at index 2 and the dot at index 8. The
      // length is checked first, but EXPECT does not stop the test, so a shorter line is reported
      // and then still indexed.
      EXPECT_GE(line.size(), 13u) << line;
      EXPECT_EQ(line[2], ':') << line;
      EXPECT_EQ(line[8], '.') << line;
      line = line.substr(13);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(KeptLogTest, LinesGoToASessionFileWithTheirTime) {
  ScratchFolder folder;
  KeptLog log(folder / "logs", "Zelvoro 9.9.9");
  log.append("[启动] 正在后台启动 llama-server...");
  log.append("[stderr] main: loading model");
  log.flush();

  auto files = kept_files(folder / "logs");
  ASSERT_EQ(files.size(), 1u);
  const auto& [name, text] = *files.begin();
  // The name is the session plus ".log" and nothing more, so a short session sits in the current
  // part and not in an earlier ".1.log" part.
  EXPECT_EQ(session_of(name) + ".log", name);
  auto lines = lines_of(text);
  // The header line and the two appended lines.
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_TRUE(lines[0].starts_with("==== Zelvoro 9.9.9 · ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" ====")) << lines[0];
  EXPECT_EQ(lines[1], "[启动] 正在后台启动 llama-server...");
  EXPECT_EQ(lines[2], "[stderr] main: loading model");
}

TEST(KeptLogTest, EachSessionHasItsOwnFile) {
  ScratchFolder folder;
  KeptLog log(folder.path(), "Zelvoro");
  // A line logged before the first begin_session still needs a home, so it opens a session of its
  // own. That makes three files from two begin_session calls.
  log.append("before any start");
  log.begin_session();
  log.append("first");
  log.begin_session();
  log.append("second");
  log.close();

  auto files = kept_files(folder.path());
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::vector<std::string>> bodies;
  for (const auto& [name, text] : files) {
    auto lines = lines_of(text);
    // Skips the header, whose text contains the time and cannot be compared exactly.
    bodies.emplace_back(lines.begin() + 1, lines.end());
  }
  EXPECT_EQ(bodies,
            (std::vector<std::vector<std::string>>{{"before any start"}, {"first"}, {"second"}}));
}

TEST(KeptLogTest, CloseWritesWhatIsQueuedAndDropsLaterLines) {
  ScratchFolder folder;
  KeptLog log(folder.path(), "Zelvoro");
  for (int i = 0; i < 1000; ++i) log.append("line " + std::to_string(i));
  // Closed without a flush first, so lines that are still queued have to be written by close
  // itself.
  log.close();
  log.append("after close");
  // A flush after close must return although nothing is left to write; a hang here would stop the
  // whole run.
  log.flush();
  auto lines = lines_of(kept_files(folder.path()).begin()->second);
  // The header plus 1000 lines; "after close" is in neither this count nor the last line.
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.back(), "line 999");
}

// Many sessions of many lines with small bounds: after every session the folder stays within
// them, and the newest lines are always there.
TEST(KeptLogTest, TheFolderStaysWithinItsBounds) {
  ScratchFolder folder;
  // At most 4 sessions, 6000 bytes in all and 1000 bytes for each part, small enough for twelve
  // sessions to reach the limits.
  LogLimits limits{4, 6000, 1000};
  KeptLog log(folder.path(), "Zelvoro", limits);
  // 5000 bytes of someone else's file, against a total limit of 6000: if it were counted, the log
  // would have far too little room.
  zelvoro::testing::write_text_file(folder / "notes.txt", std::string(5000, 'x'));
  for (int session = 0; session < 12; ++session) {
    log.begin_session();
    // Varies the length from 5 to 90 lines. Session 5 gives 5 + 85 % 90 = 90 lines of about 31
    // bytes with stamp and newline, so some 2800 bytes that cannot fit in one 1000 byte part.
    int lines = 5 + session * 17 % 90;
    for (int i = 0; i < lines; ++i) {
      log.append("session " + std::to_string(session) + " line " + std::to_string(i));
    }
    // Without the flush the folder would be measured while the writer is still busy, and the
    // newest line might not be there yet.
    log.flush();

    std::uintmax_t total = 0;
    std::set<std::string> sessions;
    for (const auto& [name, text] : kept_files(folder.path())) {
      if (name == "notes.txt") continue;
      total += text.size();
      // A set, because the two parts of one session give the same session name and must count
      // once.
      sessions.insert(session_of(name));
      EXPECT_LE(text.size(), limits.part_bytes) << name;
    }
    EXPECT_LE(total, limits.max_total_bytes) << "after session " << session;
    EXPECT_LE(sessions.size(), limits.max_sessions) << "after session " << session;
    auto newest = latest_session_files(folder.path());
    ASSERT_FALSE(newest.empty());
    // The list ends with the current part, so its last line is the newest line of the session.
    auto last = lines_of(read_text_file(newest.back()));
    EXPECT_EQ(last.back(),
              "session " + std::to_string(session) + " line " + std::to_string(lines - 1));
  }
  EXPECT_EQ(read_text_file(folder / "notes.txt"), std::string(5000, 'x'))
      << "not ours, not touched";
}

// A long session keeps its latest lines: the earlier part holds the lines just before the
// current part, without a gap.
TEST(KeptLogTest, ALongSessionKeepsItsLatestLinesInTwoParts) {
  ScratchFolder folder;
  KeptLog log(folder.path(), "Zelvoro", LogLimits{10, 100000, 2000});
  log.begin_session();
  // About 10,900 bytes with stamps, while two parts hold at most 4000, so the early lines have to
  // go.
  for (int i = 0; i < 500; ++i) log.append("line " + std::to_string(i));
  log.flush();

  auto parts = latest_session_files(folder.path());
  ASSERT_EQ(parts.size(), 2u);
  std::vector<std::string> kept;
  for (const auto& part : parts) {
    for (auto& line : lines_of(read_text_file(part))) {
      // Header lines are left out, because the numbers have to run on from the earlier part into
      // the current one.
      if (!line.starts_with("====")) kept.push_back(line);
    }
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "line 499");
  // Skips the five characters of "line " to get the number of the oldest line still kept; every
  // later line must be one higher than the one before.
  int first = std::stoi(kept.front().substr(5));
  EXPECT_GT(first, 0) << "the oldest lines made room";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], "line " + std::to_string(first + static_cast<int>(i)));
  }
}

TEST(KeptLogTest, AFolderThatCannotBeWrittenLosesOnlyTheFile) {
  ScratchFolder folder;
  // A plain file stands where a parent folder is needed, so the log folder below it cannot be
  // created, whatever rights the user has.
  zelvoro::testing::write_text_file(folder / "in-the-way", "");
  ::testing::internal::CaptureStderr();
  {
    // The log lives in its own block so that it is destroyed, and has stopped writing to stderr,
    // before the captured text is read.
    KeptLog log(folder / "in-the-way" / "logs", "Zelvoro");
    log.append("a line");
    log.begin_session();
    log.append("another line");
    log.flush();
  }
  std::string error_stream = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(error_stream.starts_with("[log] Cannot write the kept log in ")) << error_stream;
  // The search starts at 1 to pass the message at position 0; a second "[log]" would mean that the
  // new session repeated it.
  EXPECT_EQ(error_stream.find("[log]", 1), std::string::npos) << "said once";
}

// Several threads log through the emitter at once, as the server's two readers and the exit
// monitor do: the file gets every line, each thread's in its order, and so does the next
// emitter.
// A disk of `capacity` bytes under the log folder: a write that does not fit writes what does
// and fails as a full disk does. Everything in the folder takes room, ours or not.
class SmallDisk final : public LogFileSink {
 public:
  SmallDisk(fs::path folder, std::uintmax_t capacity)
      : folder_(std::move(folder)), capacity_(capacity), file_(make_file_sink()) {}

  Status open(const fs::path& file) override { return file_->open(file); }
  Written write(std::string_view bytes) override {
    // Measured anew at each write, so room freed by deleting a session counts at once.
    std::uintmax_t used = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) used += entry.file_size();
    // The folder can already hold more than the capacity, and the unsigned subtraction would then
    // wrap to a huge room.
    std::uintmax_t room = used < capacity_ ? capacity_ - used : 0;
    if (bytes.size() <= room) return file_->write(bytes);
    // Writes the part that fits first, so the caller has to cope with a line cut in the middle, as
    // on a real full disk.
    Written written = file_->write(bytes.substr(0, static_cast<std::size_t>(room)));
    // The same text that a full file system gives on Linux, because full_disk_story compares the
    // whole message for both kinds of disk.
    written.error = "No space left on device (os error 28)";
    return written;
  }
  void close() override { file_->close(); }
  bool is_open() const override { return file_->is_open(); }

 private:
  fs::path folder_;
  std::uintmax_t capacity_;
  std::unique_ptr<LogFileSink> file_;
};

// The lines the kept log told the user, from its writer thread.
struct ToldLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The returned function holds a pointer to this object and runs on the writer thread. The
  // ToldLines must therefore outlive the log, which is why the tests declare it first.
  KeptLog::Tell tell() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> all() {
    // Returns a copy made under the lock, so the caller can look through it while the writer may
    // still add lines.
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Day 1 gives "server-20200101-080000-000.log". The stamp lies before that of a session started
// now, so these files sort as the oldest.
std::string old_session(int day) {
  return "server-202001" + std::string(day < 10 ? "0" : "") + std::to_string(day) +
         "-080000-000.log";
}

// The same story on a real file system and on one that only plays full.
void full_disk_story(const fs::path& logs, std::unique_ptr<LogFileSink> sink,
                     std::size_t old_bytes) {
  // The old sessions fill most of the disk before the log starts. With 3 x 40,000 of 150,000
  // bytes, 30,000 are left; the new session needs about 83,000, so two old sessions must go and
  // the third can stay.
  for (int day = 1; day <= 3; ++day) {
    zelvoro::testing::write_text_file(logs / old_session(day), std::string(old_bytes, 'o'));
  }
  ToldLines told;
  KeptLog log(logs, "Zelvoro", LogLimits{}, told.tell(), std::move(sink));
  log.begin_session();
  // Makes each line up to 83 bytes long with its stamp and newline, so that a thousand of them
  // outgrow the free room.
  const std::string padding(60, 'p');
  for (int i = 0; i < 1000; ++i) log.append("line " + std::to_string(i) + " " + padding);
  log.flush();

  auto kept = kept_files(logs);
  EXPECT_FALSE(kept.contains(old_session(1))) << "the oldest made room first";
  EXPECT_TRUE(kept.contains(old_session(3))) << "the newest old session was not needed";
  auto newest = latest_session_files(logs);
  ASSERT_EQ(newest.size(), 1u);
  auto lines = lines_of(read_text_file(newest.back()));
  // The header plus 1000 lines: the write that failed halfway was completed after room was made,
  // with nothing lost or written twice. lines_of would also report a broken line.
  ASSERT_EQ(lines.size(), 1001u) << "every line of the session is in its file";
  EXPECT_EQ(lines.back(), "line 999 " + padding);
  // More than one deletion can be needed, yet the user hears of it once.
  ASSERT_EQ(told.all().size(), 1u) << "told once";
  EXPECT_EQ(told.all()[0],
            "[日志] 无法写入日志文件 (" + platform::display_path(logs) +
                ": No space left on device (os error 28))，已删除最早的日志以腾出空间");
}

TEST(KeptLogFullDiskTest, TheOldestSessionsMakeRoomAndTheUserIsToldOnce) {
  ScratchFolder folder;
  full_disk_story(folder.path(), std::make_unique<SmallDisk>(folder.path(), 150'000), 40'000);
}

#ifdef __linux__
// A small file system of its own for the folder, unmounted however the test ends.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& at) : at_(at) {
    // The mount point has to exist before something can be mounted on it.
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~SmallFileSystem() {
    // MNT_DETACH takes the file system out of the tree even if a file on it is still open, so a
    // failed test leaves no mount behind.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(KeptLogFullDiskTest, OnARealFileSystemToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  ScratchFolder folder;
  // Declared after the folder and so destroyed before it: the disk is unmounted while its mount
  // point still exists.
  SmallFileSystem disk(folder / "logs");
  ASSERT_TRUE(disk.mounted());
  // 256 KiB less 210,000 bytes leaves at most about 52,000, too little for the 83,000 of the
  // session. Removing one 70,000 byte session is enough. No sink is handed over, so the writes
  // meet the mounted disk.
  full_disk_story(folder / "logs", nullptr, 70'000);
}
#endif

// With no session left to delete the session's file is given up; Zelvoro goes on, and the next
// session tries again.
TEST(KeptLogFullDiskTest, WithoutRoomTheSessionIsGivenUpAndTheNextTriesAgain) {
  ScratchFolder folder;
  // Takes 9,000 of the 10,000 bytes and is not a session, so the log may not delete it. The
  // hundred lines need about 3,500 bytes and cannot fit in the rest.
  zelvoro::testing::write_text_file(folder / "not-ours.bin", std::string(9'000, 'x'));
  ToldLines told;
  KeptLog log(folder.path(), "Zelvoro", LogLimits{}, told.tell(),
              std::make_unique<SmallDisk>(folder.path(), 10'000));
  log.begin_session();
  for (int i = 0; i < 100; ++i) log.append("first session line " + std::to_string(i));
  log.flush();
  // Lines for a session that was given up are accepted and flush still returns, without a second
  // message to the user.
  log.append("still taken, never waited for");
  log.flush();
  ASSERT_EQ(told.all().size(), 1u);
  EXPECT_EQ(told.all()[0], "[日志] 无法写入日志文件 (" + platform::display_path(folder.path()) +
                               ": No space left on device (os error 28))，本次服务会话的日志不再"
                               "保存到文件，下次启动服务时再试");

  // Frees the room; the log does not notice by itself but tries again when begin_session opens the
  // next file.
  fs::remove(folder / "not-ours.bin");
  log.begin_session();
  log.append("second session line");
  log.flush();
  auto newest = latest_session_files(folder.path());
  ASSERT_FALSE(newest.empty());
  EXPECT_EQ(lines_of(read_text_file(newest.back())).back(), "second session line");
  EXPECT_EQ(told.all().size(), 1u) << "the second session had nothing to tell";
}

TEST(KeptLogTest, ALineTheQueueCannotHoldIsCountedInTheFile) {
  ScratchFolder folder;
  KeptLog log(folder.path(), "Zelvoro");
  log.append("before");
  // Puts "before" in the file first, so its place does not depend on how the writer gathers its
  // batches.
  log.flush();
  // One byte more than the whole queue may hold, so this line is refused even when the queue is
  // empty and the result does not depend on the writer's speed.
  log.append(std::string(KeptLog::kMaxPendingBytes + 1, 'x'));
  log.append("after");
  log.close();

  auto lines = lines_of(kept_files(folder.path()).begin()->second);
  // The header, "before", "after" and the count. The last two are compared as a set, since their
  // order depends on whether the writer took the count before "after" was queued.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "before");
  // The count is written after the lines of the batch it was taken with.
  EXPECT_EQ(std::set<std::string>(lines.begin() + 2, lines.end()),
            (std::set<std::string>{"after", "[日志] 日志写入跟不上输出，1 行没有写入日志文件"}));
}

TEST(KeptLogEmitterTest, EveryLineReachesTheFileAndTheNextEmitter) {
  ScratchFolder folder;
  auto log = std::make_shared<KeptLog>(folder.path(), "Zelvoro");
  auto next = std::make_shared<zelvoro::testing::RecordingEmitter>();
  KeptLogEmitter emitter(next, log);

  constexpr int kThreads = 3;
  constexpr int kLines = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i);
        // The server's lines come as text; a line may also come as a plain event.
        if (i % 2 == 0) {
          emitter.emit_log(line);
        } else {
          emitter.emit("log-event", line);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A status event goes to the next emitter but is no log line, so it must not add to the count
  // below.
  emitter.emit("status-event", "running");
  log->flush();

  auto lines = lines_of(kept_files(folder.path()).begin()->second);
  // The header plus 3 x 5000 lines, half of them sent as text and half as events.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::vector<int> next_line(kThreads, 0);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The thread's digit follows the seven characters of "thread ", which works for up to ten
    // threads.
    int thread = lines[i][7] - '0';
    // Threads may mix in the file, but each one's numbers must rise by one; a lost, doubled or
    // swapped line breaks the count of its thread.
    ASSERT_EQ(lines[i],
              "thread " + std::to_string(thread) + " line " + std::to_string(next_line[thread]++));
  }
  EXPECT_EQ(next->logs().size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(next->payloads("status-event"), std::vector<nlohmann::json>{"running"});
}

TEST(KeptLogEmitterTest, TheStartAnnouncementOpensANewSession) {
  ScratchFolder folder;
  auto log = std::make_shared<KeptLog>(folder.path(), "Zelvoro");
  // Without a next emitter the lines go to the log alone, which is a permitted use.
  KeptLogEmitter emitter(nullptr, log);
  emitter.emit("log-event", "[停止] llama-server 已停止 (PID: 7)");
  // The session changes before this line is written, so the announcement is the first line of the
  // new file and the stop message stays in the old one.
  emitter.emit_log(kStartAnnouncement);
  emitter.emit("status-event", "starting");
  emitter.emit("log-event", "[进程] PID: 8");
  log->flush();

  auto files = kept_files(folder.path());
  ASSERT_EQ(files.size(), 2u);
  auto newest = lines_of(files.rbegin()->second);
  EXPECT_EQ(std::vector<std::string>(newest.begin() + 1, newest.end()),
            (std::vector<std::string>{std::string(kStartAnnouncement), "[进程] PID: 8"}));
}

}  // namespace
}  // namespace zelvoro
