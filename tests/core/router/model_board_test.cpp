/*
 * Drives a ModelBoard against a fake router and records what it tells the app. News reaches the
 * board as the router's model list, as events from its stream or through apply_event(), and as
 * output lines of the model servers, matched to a model by port. Load and unload requests leave
 * through the client, and changes of state come out as kModelState events. begin() has to come
 * first, and after end() the board ignores events.
 */
#include "core/router/model_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "core/events/event_names.h"
#include "support/fake_router_client.h"
#include "support/recording_emitter.h"

namespace zelvoro {
namespace {

using testing::FakeRouterClient;
using testing::RecordingEmitter;

// The extra text is placed inside the inner data object, right after the status, so it must start
// with a comma. Without it the result for tiny is
// {"model":"tiny","event":"status_change","data":{"status":"loaded"}}.
std::string state_event(const std::string& name, const std::string& status,
                        const std::string& extra = "") {
  return R"({"model":")" + name + R"(","event":"status_change","data":{"status":")" + status +
         "\"" + extra + "}}";
}

class ModelBoardTest : public ::testing::Test {
 protected:
  // The answers have to be in place before begin(), which makes the board fetch the list. The
  // third model is loaded in the router but missing from setup.models, so the board has to leave
  // it out of its views and counts.
  ModelBoardTest() {
    client_->answer("GET /models", {200, R"({"data":[
      {"id":"tiny","status":{"value":"unloaded"}},
      {"id":"other","status":{"value":"loaded"}},
      {"id":"user/repo:Q4_K_M","status":{"value":"loaded"}}]})"});
    client_->answer("POST /models/load", {200, R"({"success":true})"});
    client_->answer("POST /models/unload", {200, R"({"success":true})"});
    client_->answer("GET /models?reload=1", {200, R"({"data":[]})"});
  }
  // Ends the board while mutex_ and rewrites_ still exist. They are declared after board_ and so
  // are destroyed before it, yet the rewrite callback uses both.
  ~ModelBoardTest() override { board_.end(); }

  void begin(const std::string& backend) {
    ModelBoard::Setup setup;
    setup.models = {{"tiny", "/models/tiny.gguf"}, {"other", "/models/other.gguf"}};
    setup.memory_needed = {{"tiny", 1000}, {"other", 2000}};
    setup.link = {"http://127.0.0.1:58088", "the key", client_};
    setup.backend = backend;
    // Stands in for writing the preset file: it only notes which models were to be kept off the
    // GPU. The lock is there because the board may call this from a thread other than the test's.
    setup.rewrite_preset = [this](const std::set<std::string>& on_cpu) {
      std::lock_guard lock(mutex_);
      rewrites_.push_back(on_cpu);
      return Status();
    };
    setup.app.events = emitter_;
    board_.begin(std::move(setup));
    // The list the board fetches once the stream is open, before anything else.
    ASSERT_TRUE(state_told("other", "loaded"));
  }

  // Looks through the whole list of events it is given, not just the newest, so a state told
  // earlier satisfies it at once. It cannot be used to wait for the same state a second time.
  bool state_told(const std::string& name, const std::string& state) {
    return emitter_->wait_until([&](const auto& events) {
      for (const auto& event : events) {
        if (event.name == events::kModelState && event.payload["name"] == name &&
            event.payload["state"] == state) {
          return true;
        }
      }
      return false;
    });
  }

  std::vector<nlohmann::json> told_about(const std::string& name) {
    std::vector<nlohmann::json> told;
    for (const auto& payload : emitter_->payloads(events::kModelState)) {
      if (payload["name"] == name) told.push_back(payload);
    }
    return told;
  }

  std::shared_ptr<FakeRouterClient> client_ = std::make_shared<FakeRouterClient>();
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  ModelBoard board_;
  std::mutex mutex_;
  std::vector<std::set<std::string>> rewrites_;
};

TEST_F(ModelBoardTest, FollowsTheRoutersListAndEventsAndTellsEveryChange) {
  begin("cpu");
  EXPECT_EQ(board_.view("tiny")->state, ModelState::kUnloaded);
  EXPECT_FALSE(board_.view("user/repo:Q4_K_M")) << "a model outside the library is not shown";
  EXPECT_EQ(client_->authorizations().front(), "Bearer the key");

  // Ties port 41000 to tiny. The output lines that follow carry only the port, so this has to come
  // before them.
  board_.child_spawned("tiny", 41000);
  board_.child_line(41000,
                    "0.01.563.032 I srv    load_model: initializing, n_slots = 4, n_ctx_slot = "
                    "2048, kv_unified = 'true'");
  client_->send_event(R"({"model":"tiny","event":"model_status","data":{"status":"loading"}})");
  client_->send_event(
      state_event("tiny", "loading",
                  R"(,"progress":{"stages":["text_model"],"current":"text_model","value":0.5})"));
  client_->send_event(state_event("tiny", "loaded"));
  // Events sent through the client are handled apart from this thread. Waiting for the last of the
  // three means the earlier two have been told as well, so the history can be compared exactly.
  ASSERT_TRUE(state_told("tiny", "loaded"));
  auto told = told_about("tiny");
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0], (nlohmann::json{{"name", "tiny"}, {"state", "loading"}}));
  EXPECT_EQ(told[1], (nlohmann::json{{"name", "tiny"}, {"state", "loading"}, {"progress", 0.5}}));
  EXPECT_EQ(told[2], (nlohmann::json{{"name", "tiny"}, {"state", "loaded"}}));
  // Counts tiny and other, which the list reported as loaded. The loaded model outside the library
  // is not included.
  EXPECT_EQ(board_.loaded_count(), 2u);
  EXPECT_EQ(board_.view("tiny")->context_per_slot, 2048) << "what its server chose";
  EXPECT_EQ(board_.view("other")->context_per_slot, std::nullopt) << "its server said nothing";
  EXPECT_EQ(board_.memory_in_use(),
            (std::map<std::string, std::uint64_t>{{"tiny", 1000}, {"other", 2000}}));

  board_.end();
  EXPECT_EQ(board_.view("tiny")->state, ModelState::kUnloaded);
  EXPECT_EQ(board_.loaded_count(), 0u);
  EXPECT_FALSE(board_.serving());
  std::size_t after_end = emitter_->payloads(events::kModelState).size();
  board_.apply_event({"tiny", "loaded", std::nullopt, std::nullopt});
  EXPECT_EQ(emitter_->payloads(events::kModelState).size(), after_end)
      << "an ended router's events change nothing";
}

TEST_F(ModelBoardTest, ALoadIsAskedOfTheRouterAndShownAtOnce) {
  client_->answer("POST /models/load", {200, R"({"success":true})"});
  client_->answer("POST /models/unload", {200, R"({"success":true})"});
  begin("cpu");
  // The returned view already says loading, before the router's answer or any event has come in.
  auto answered = board_.request_load("tiny");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->state, ModelState::kLoading);
  EXPECT_TRUE(client_->wait_for_request(R"(POST /models/load {"model":"tiny"})"));
  EXPECT_FALSE(board_.request_load("nothing such"));
  board_.apply_event({"tiny", "loaded", std::nullopt, std::nullopt});
  ASSERT_TRUE(board_.request_unload("tiny"));
  EXPECT_TRUE(client_->wait_for_request(R"(POST /models/unload {"model":"tiny"})"));
  // apply_event() acts before it returns, so what it told can be checked right after it without
  // waiting.
  board_.apply_event({"tiny", "unloaded", 0, std::nullopt});
  // The zero timeout checks what has been recorded so far instead of waiting for a failure to turn
  // up. The is_object() check comes first because value() throws on JSON that is not an object.
  EXPECT_FALSE(emitter_->wait_until(
      [](const auto& events) {
        return std::any_of(events.begin(), events.end(), [](const auto& event) {
          return event.payload.is_object() && event.payload.value("state", "") == "failed";
        });
      },
      std::chrono::milliseconds(0)))
      << "an accepted load and an asked unload are no failure";

  // The router refuses: the model is shown failed with the router's words.
  client_->answer("POST /models/load", {400, R"({"error":{"message":"model limit reached"}})"});
  ASSERT_TRUE(board_.request_load("tiny"));
  // The request itself is accepted and the refusal arrives later with the router's answer, so the
  // failed state has to be waited for.
  ASSERT_TRUE(state_told("tiny", "failed"));
  EXPECT_EQ(board_.view("tiny")->reason, "加载请求失败: model limit reached");
}

TEST_F(ModelBoardTest, ACrashIsAFailureExplainedByTheModelsOwnLinesButAnAskedUnloadIsNot) {
  begin("cpu");
  board_.child_spawned("tiny", 41000);
  board_.apply_event({"tiny", "loading", std::nullopt, std::nullopt});
  board_.child_line(
      41000,
      "E llama_model_load: error loading model: tensor 'x' data is not within the file bounds");
  // Nobody asked for this unload and the exit code is not zero, which together make it a crash.
  board_.apply_event({"tiny", "unloaded", 1, std::nullopt});
  ASSERT_EQ(board_.view("tiny")->state, ModelState::kFailed);
  EXPECT_FALSE(board_.view("tiny")->reason.empty());

  // An unload of a model still loading ends its server by force: not a failure.
  board_.child_spawned("other", 41001);
  ASSERT_TRUE(board_.request_unload("other"));
  EXPECT_TRUE(client_->wait_for_request(R"(POST /models/unload {"model":"other"})"));
  // The same exit code that made tiny fail above. Only the unload request made before it turns
  // this into a plain unload.
  board_.apply_event({"other", "unloaded", 1, std::nullopt});
  EXPECT_EQ(board_.view("other")->state, ModelState::kUnloaded);
  EXPECT_EQ(rewrites_.size(), 0u) << "nothing falls back on the CPU back end";
}

TEST_F(ModelBoardTest, AReasonFoundInALaterLineOfTheCrashedServerIsToldToo) {
  begin("cpu");
  board_.child_spawned("tiny", 41000);
  board_.apply_event({"tiny", "loading", std::nullopt, std::nullopt});
  board_.apply_event({"tiny", "unloaded", 1, std::nullopt});
  ASSERT_EQ(board_.view("tiny")->state, ModelState::kFailed);
  // With no output line seen yet, the failure has only a general reason. It is kept to show that
  // the later lines replace it.
  std::string unexplained = board_.view("tiny")->reason;
  // The port still leads to tiny after its server is gone, because the last lines of a process can
  // arrive after the router has reported its end.
  board_.child_line(41000, "E srv    load_model: failed to load model, '/models/tiny.gguf'");
  board_.child_line(41000,
                    "E llama_init_from_model: failed to allocate buffer: cannot allocate memory");
  EXPECT_NE(board_.view("tiny")->reason, unexplained);
  EXPECT_EQ(told_about("tiny").back()["reason"], board_.view("tiny")->reason);
}

TEST_F(ModelBoardTest, AModelThatFailsOnVulkanIsLoadedAgainOnTheCpuOnce) {
  begin("vulkan");
  board_.child_spawned("tiny", 41000);
  board_.apply_event({"tiny", "loading", std::nullopt, std::nullopt});
  // No output line explains this exit, so on the Vulkan back end the GPU may be to blame. The
  // board starts a second load instead of telling a failure.
  board_.apply_event({"tiny", "unloaded", 134, std::nullopt});
  EXPECT_EQ(board_.view("tiny")->state, ModelState::kLoading);
  ASSERT_TRUE(client_->wait_for_request(R"(POST /models/load {"model":"tiny"})"));
  auto requests = client_->requests();
  // Both iterators point into the one copy taken above, so their order is the order of the
  // requests. A missing reload would give end(), which is not before the load, and the check would
  // fail.
  auto reload = std::find(requests.begin(), requests.end(), "GET /models?reload=1");
  auto load = std::find(requests.begin(), requests.end(), R"(POST /models/load {"model":"tiny"})");
  EXPECT_LT(reload, load) << "the router reads the new preset before the load";
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(rewrites_.size(), 1u);
    EXPECT_EQ(rewrites_[0], std::set<std::string>{"tiny"});
  }
  // The fallback is remembered for this model alone, so other models keep the GPU.
  EXPECT_FALSE(board_.may_use_gpu("tiny"));
  EXPECT_TRUE(board_.may_use_gpu("other"));

  // On the CPU it fails too: that is told.
  board_.child_spawned("tiny", 41002);
  board_.apply_event({"tiny", "loading", std::nullopt, std::nullopt});
  // The model is already off the GPU, so there is nothing left to fall back to and the failure
  // stands.
  board_.apply_event({"tiny", "unloaded", 1, std::nullopt});
  EXPECT_EQ(board_.view("tiny")->state, ModelState::kFailed);
}

TEST_F(ModelBoardTest, AFailureThatIsNotTheGpusDoesNotFallBack) {
  begin("vulkan");
  board_.child_spawned("tiny", 41000);
  board_.apply_event({"tiny", "loading", std::nullopt, std::nullopt});
  // This line blames the model file, which would be just as unreadable on the CPU. That is what
  // separates this case from the unexplained exit that does fall back.
  board_.child_line(
      41000, "E gguf_init_from_file_impl: invalid magic characters: 'this', expected 'GGUF'");
  board_.apply_event({"tiny", "unloaded", 1, std::nullopt});
  EXPECT_EQ(board_.view("tiny")->state, ModelState::kFailed);
  EXPECT_TRUE(board_.may_use_gpu("tiny"));
}

// The list is fetched while events arrive and requests are made: what it says about a model
// that has had news since the fetch began is older than that news.
TEST_F(ModelBoardTest, AListFetchedBeforeAnEventOrARequestDoesNotUndoIt) {
  begin("cpu");
  // Taken before the news, as a fetch would note the count before it asks. In the list below, the
  // entry for tiny is then older than its event and is skipped, while other has had no news and
  // takes its entry.
  std::uint64_t before = board_.events_applied();
  board_.apply_event({"tiny", "loaded", std::nullopt, std::nullopt});
  board_.apply_list(
      {{"tiny", "loading", std::nullopt, std::nullopt}, {"other", "unloaded", 0, std::nullopt}},
      before);
  EXPECT_EQ(board_.view("tiny")->state, ModelState::kLoaded);
  EXPECT_EQ(board_.view("other")->state, ModelState::kUnloaded);

  before = board_.events_applied();
  // A request counts as news too, although no event has arrived: the list fetched before it must
  // not turn loading back into unloaded.
  ASSERT_TRUE(board_.request_load("other"));
  board_.apply_list({{"other", "unloaded", 0, std::nullopt}}, before);
  EXPECT_EQ(board_.view("other")->state, ModelState::kLoading);
}

}  // namespace
}  // namespace zelvoro
