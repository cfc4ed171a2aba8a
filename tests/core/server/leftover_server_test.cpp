#include "core/server/leftover_server.h"

#include <gtest/gtest.h>

#include "core/server/server_record.h"
#include "core/server/supervisor_sandbox.h"

namespace zelvoro::testing {
namespace {

// A server "left by an earlier Zelvoro": the stand-in, started here, and a record naming it.
class LeftoverTest : public SupervisorTest {
 protected:
  // `program`: the stand-in under another name in llama/, or llama-server itself.
  platform::ChildProcess start_leftover(const std::string& script,
                                        const std::string& program = "") {
    write_fake_script(folder(), script);
    std::filesystem::path file = fake_server_path_in(folder());
    if (!program.empty()) {
      auto copy = file.parent_path() / (program + std::string(platform::kExecutableSuffix));
      // Removed first: the Windows standard library does not overwrite with copy_file.
      std::filesystem::remove(copy);
      std::filesystem::copy_file(file, copy);
      file = copy;
    }
    auto spawned = platform::spawn_process(file, {});
    EXPECT_TRUE(spawned) << spawned.error();
    platform::ChildProcess child = std::move(*spawned);
    std::string seen;
    auto out = child.take_stdout();
    char buffer[64];
    // Waiting for "up" ensures that the script lines before it, such as "ignore-stop", have taken
    // effect before the test goes on. The text may arrive in pieces, so it is gathered and
    // searched as a whole. A read error or the end of the output also ends the loop.
    while (seen.find("up\n") == std::string::npos) {
      auto count = out->read_some(buffer, sizeof buffer);
      if (!count || *count == 0) break;
      seen.append(buffer, *count);
    }
    return child;
  }

  void record(const platform::ChildProcess& child, const std::string& marker,
              const std::string& program = "") {
    ASSERT_TRUE(write_server_record(record_file(), {child.id(), marker, 58077, program}));
  }
  std::string marker_of(const platform::ChildProcess& child) {
    return platform::process_start_marker(child.ref()).value();
  }
  std::filesystem::path record_file() const { return server_record_path(folder()); }
};

TEST_F(LeftoverTest, ARecordedServerThatStillRunsIsFoundAndStoppedPolitely) {
  auto child = start_leftover("out up\nstay\n");
  record(child, marker_of(child));

  auto found = find_leftover_server(folder(), server);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, child.id());
  EXPECT_EQ(found->port, 58077);

  // Success here means only that the stop has begun. The null event awaited next tells that no
  // leftover remains.
  ASSERT_TRUE(stop_leftover_server(folder(), child.id(), server, app));
  ASSERT_TRUE(events->wait_for("leftover-server-event", nullptr));
  EXPECT_EQ(child.wait().value(), 0u) << "ended by the polite request";
  std::string pid = std::to_string(child.id());
  EXPECT_EQ(events->logs(), (std::vector<std::string>{
                                "[遗留进程] 正在停止上次遗留的 llama-server (PID: " + pid + ")...",
                                "[遗留进程] 上次遗留的 llama-server 已停止 (PID: " + pid + ")"}));
  EXPECT_FALSE(std::filesystem::exists(record_file()));
  EXPECT_EQ(find_leftover_server(folder(), server), std::nullopt);
}

// The id is there but the process started at another time: the id has been reused by a
// process that is none of ours. It is neither offered nor touched, and the record goes.
TEST_F(LeftoverTest, AReusedIdIsNeverTakenForTheLeftover) {
  auto child = start_leftover("out up\nstay\n");
  // One more character makes the marker differ from the real one, whatever that is, while the id
  // still fits.
  record(child, marker_of(child) + "0");

  EXPECT_EQ(find_leftover_server(folder(), server), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(record_file()));
  // The lookup above deleted the record. Without a new one, the stop would be refused for want of
  // a record and the marker would go untested.
  record(child, marker_of(child) + "0");
  EXPECT_FALSE(stop_leftover_server(folder(), child.id(), server, app));
  // A wait of zero milliseconds only asks whether the process has ended; false means that it still
  // runs.
  EXPECT_FALSE(platform::wait_for_process_end(child.ref(), std::chrono::milliseconds(0)))
      << "the other process was touched";
  EXPECT_TRUE(events->events().empty());
  // The script's "stay" keeps the process up, so it has to be ended before wait() can return.
  platform::force_process_end(child.ref());
  (void)child.wait();
}

// A record edited to name another program's process, start time and all, names no leftover:
// the process is not offered, not touched, and the record goes. A server launched from another
// file name is one when the record names that file.
TEST_F(LeftoverTest, OnlyAProcessOfTheRecordedProgramIsTakenForTheLeftover) {
  struct Row {
    const char* started_as;
    const char* recorded;
    bool leftover;
  };
  for (const Row& row :
       {Row{"text-editor", "", false}, Row{"text-editor", "llama-server", false},
        Row{"my-llama-build", "my-llama-build", true}, Row{"llama-server", "", true}}) {
    SCOPED_TRACE(std::string(row.started_as) + " recorded as '" + row.recorded + "'");
    // The usual name is passed as "", so that start_leftover() runs the file in place. Making a
    // copy under that same name would first remove the file to be copied. Wrapping one side in
    // std::string compares the text and not the pointers.
    auto child = start_leftover(
        "out up\nstay\n", row.started_as == std::string("llama-server") ? "" : row.started_as);
    std::string recorded =
        *row.recorded == '\0' ? "" : row.recorded + std::string(platform::kExecutableSuffix);
    record(child, marker_of(child), recorded);
    auto found = find_leftover_server(folder(), server);
    EXPECT_EQ(found.has_value(), row.leftover);
    EXPECT_EQ(std::filesystem::exists(record_file()), row.leftover);
    if (!row.leftover) {
      record(child, marker_of(child), recorded);
      EXPECT_FALSE(stop_leftover_server(folder(), child.id(), server, app));
      EXPECT_FALSE(platform::wait_for_process_end(child.ref(), std::chrono::milliseconds(0)))
          << "the other program was touched";
    }
    platform::force_process_end(child.ref());
    (void)child.wait();
    // An accepted row keeps its record, which must not carry over into the next row.
    std::filesystem::remove(record_file());
  }
  EXPECT_TRUE(events->events().empty());
}

TEST_F(LeftoverTest, TheRecordOfAnEndedServerIsRemoved) {
  auto child = start_leftover("out up\nexit 0\n");
  // The marker is read before wait(), because a process that has been waited for may have nothing
  // left to read it from.
  std::string marker = marker_of(child);
  ASSERT_EQ(child.wait().value(), 0u);
  record(child, marker);
  EXPECT_EQ(find_leftover_server(folder(), server), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(record_file()));
}

TEST_F(LeftoverTest, OnlyTheRecordedPidCanBeStopped) {
  auto child = start_leftover("out up\nstay\n");
  record(child, marker_of(child));
  auto refused = stop_leftover_server(folder(), child.id() + 1, server, app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No leftover llama-server with PID " + std::to_string(child.id() + 1));
  // A request for the wrong PID leaves the record alone, since it still names a running server.
  EXPECT_TRUE(std::filesystem::exists(record_file()));
  platform::force_process_end(child.ref());
  (void)child.wait();
}

TEST_F(LeftoverTest, ALeftoverIgnoringThePoliteRequestIsEndedByForce) {
  auto child = start_leftover("ignore-stop\nout up\nstay\n");
  record(child, marker_of(child));
  ASSERT_TRUE(stop_leftover_server(folder(), child.id(), server, app));
  // The 40 seconds leave room for the 10 that the server is given to end politely before force is
  // used.
  ASSERT_TRUE(events->wait_for("leftover-server-event", nullptr, 40s));
  EXPECT_EQ(events->logs().back(), "[遗留进程] llama-server 未在 10 秒内退出，已强制结束 (PID: " +
                                       std::to_string(child.id()) + ")");
  EXPECT_NE(child.wait().value(), 0u);
}

// This Zelvoro's own server is recorded too; it is no leftover.
TEST_F(LeftoverTest, OurOwnServerIsNoLeftover) {
  start(kReadyScript);
  ASSERT_TRUE(wait_ready());
  auto record = read_server_record(record_file());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, launched_pids().at(0));
  EXPECT_EQ(record->port, sandbox_port());
  EXPECT_EQ(record->program, "llama-server" + std::string(platform::kExecutableSuffix));
  // This record names a live llama-server, yet it is not offered, because `server` is running that
  // very process. Unlike a stale record, it also stays on disk.
  EXPECT_EQ(find_leftover_server(folder(), server), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(record_file()));

  request_stop(app, server);
  ASSERT_TRUE(wait_status("stopped"));
  EXPECT_FALSE(std::filesystem::exists(record_file())) << "removed when the server ended";
}

}  // namespace
}  // namespace zelvoro::testing
