/*
 * Feeds supervisor events into a StatusRecorder and checks both what its snapshot remembers and
 * what it hands on. The fixture puts a recording emitter behind the recorder, so a test can
 * compare the state kept with the events that went through. Status events drive the state: a start
 * clears the previous launch, the host, port and model that follow fill it in, and a stop or an
 * error clears it again. A payload that can't be used leaves the snapshot as it was but is still
 * forwarded.
 */
#include "core/discovery/status_recorder.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/events/event_names.h"
#include "support/recording_emitter.h"

namespace zelvoro {
namespace {

using Snapshot = StatusRecorder::Snapshot;

class StatusRecorderTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::RecordingEmitter> next_ = std::make_shared<testing::RecordingEmitter>();
  StatusRecorder recorder_{next_};

  // The starting status has to come first because it wipes host, port and model; sent last, it
  // would erase the values just given. Tests send running themselves.
  void launch(const char* host, unsigned port, const char* model) {
    recorder_.emit(events::kStatus, "starting");
    recorder_.emit(events::kHost, host);
    recorder_.emit(events::kPort, port);
    recorder_.emit(events::kModelName, model);
  }
};

TEST_F(StatusRecorderTest, PassesEveryEventOnInOrder) {
  recorder_.emit(events::kLog, "[启动] 正在后台启动 llama-server...");
  recorder_.emit(events::kStatus, "starting");
  recorder_.emit(events::kCrash, "llama-server 异常退出");
  EXPECT_EQ(next_->events(), (std::vector<testing::RecordedEvent>{
                                 {"log-event", "[启动] 正在后台启动 llama-server..."},
                                 {"status-event", "starting"},
                                 {"crash-event", "llama-server 异常退出"}}));
}

TEST_F(StatusRecorderTest, StoppedUntilTheSupervisorSaysOtherwise) {
  Snapshot first = recorder_.snapshot();
  EXPECT_EQ(first.status, "stopped");
  EXPECT_FALSE(first.host || first.port || first.model);
}

TEST_F(StatusRecorderTest, KeepsTheRunningLaunchsAddressAndModel) {
  launch("0.0.0.0", 58088, "tiny.gguf");
  recorder_.emit(events::kStatus, "running");
  Snapshot running = recorder_.snapshot();
  EXPECT_EQ(running.status, "running");
  EXPECT_EQ(running.host, "0.0.0.0");
  EXPECT_EQ(running.port, 58088);
  EXPECT_EQ(running.model, "tiny.gguf");
  EXPECT_EQ(running.projector, std::nullopt);

  recorder_.emit(events::kProjector, "mmproj-F16.gguf");
  EXPECT_EQ(recorder_.snapshot().projector, "mmproj-F16.gguf");
  // A new start drops the projector too, so a launch without one doesn't show the file of the
  // launch before.
  recorder_.emit(events::kStatus, "starting");
  EXPECT_EQ(recorder_.snapshot().projector, std::nullopt);
  recorder_.emit(events::kProjector, "mmproj-F16.gguf");
  // Null clears the projector, unlike a null model name, which is ignored and leaves the old one
  // in place.
  recorder_.emit(events::kProjector, nullptr);
  EXPECT_EQ(recorder_.snapshot().projector, std::nullopt);
}

struct EndCase {
  const char* status;
  bool keeps_launch;
};

class StatusEndTest : public StatusRecorderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(StatusEndTest, AnEndedServerOrANewStartForgetsTheLastLaunch) {
  launch("127.0.0.1", 9000, "a.gguf");
  recorder_.emit(events::kStatus, "running");
  recorder_.emit(events::kStatus, GetParam().status);
  Snapshot after = recorder_.snapshot();
  EXPECT_EQ(after.status, GetParam().status);
  EXPECT_EQ(after.host.has_value(), GetParam().keeps_launch);
  EXPECT_EQ(after.port.has_value(), GetParam().keeps_launch);
  EXPECT_EQ(after.model.has_value(), GetParam().keeps_launch);
}

// The status text doubles as the test name, so each must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusEndTest,
                         ::testing::Values(EndCase{"stopped", false}, EndCase{"error", false},
                                           EndCase{"starting", false}, EndCase{"stopping", true},
                                           EndCase{"running", true}),
                         [](const auto& info) { return std::string(info.param.status); });

TEST_F(StatusRecorderTest, PayloadsOfTheWrongShapeAreNotRecordedButStillPassed) {
  launch("127.0.0.1", 9000, "a.gguf");
  recorder_.emit(events::kStatus, "running");
  recorder_.emit(events::kStatus, "paused");
  recorder_.emit(events::kStatus, 3);
  // 70000 is above 65535, the highest port number, and -1 is below zero; port 9000 has to survive
  // both.
  recorder_.emit(events::kPort, 70000);
  recorder_.emit(events::kPort, -1);
  recorder_.emit(events::kHost, 5);
  recorder_.emit(events::kModelName, nullptr);
  Snapshot after = recorder_.snapshot();
  EXPECT_EQ(after.status, "running");
  EXPECT_EQ(after.port, 9000);
  EXPECT_EQ(after.host, "127.0.0.1");
  EXPECT_EQ(after.model, "a.gguf");
  // Four events from launch, one running and six unusable payloads make 11, so nothing was held
  // back.
  EXPECT_EQ(next_->events().size(), 11u);
}

TEST(StatusRecorderAloneTest, WorksWithoutAnEmitterBehindIt) {
  StatusRecorder recorder(nullptr);
  recorder.emit(events::kStatus, "error");
  EXPECT_EQ(recorder.snapshot().status, "error");
}

}  // namespace
}  // namespace zelvoro
