#include "core/downloads/download_queue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/models/model_library.h"
#include "support/gguf_split.h"
#include "support/recording_emitter.h"
#include "support/scratch_folder.h"
#include "support/stand_in_hub.h"
#include "support/tiny_model.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using testing::faults_with;
using testing::FileFaults;
using testing::HubFile;
using testing::HubRepository;
using testing::StandInHub;
using testing::whole_file;

constexpr const char* kQueueRepository = "zelvoro-test/tiny-GGUF";

// The tiny model as one file, its split copy in three parts, and two more copies under other
// names for the tests that need several downloads.
struct TinyModels {
  std::string whole = whole_file(testing::tiny_model_file());
  // Built from whole, so it has to stay below it: members are initialised in the order they are
  // declared.
  std::vector<std::string> parts = testing::GgufSplitter(whole).split(3);

  HubRepository repository() const {
    HubRepository repository;
    repository.id = kQueueRepository;
    repository.files = {HubFile::from_bytes("tiny-F16.gguf", whole),
                        HubFile::from_bytes("copy-a-F16.gguf", whole),
                        HubFile::from_bytes("copy-b-F16.gguf", whole)};
    // The index counts from 0 and the part names from 1, so parts[0] becomes
    // split/tiny-F16-00001-of-00003.gguf. The four fixed zeros leave room for one digit, which is
    // enough up to nine parts.
    for (int i = 0; i < 3; ++i) {
      repository.files.push_back(HubFile::from_bytes(
          "split/tiny-F16-0000" + std::to_string(i + 1) + "-of-00003.gguf", parts[i]));
    }
    return repository;
  }
};

// The model is read and split on the first call and then shared by the tests in this process,
// which must not change it.
const TinyModels& tiny() {
  static const TinyModels models;
  return models;
}

class DownloadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hub.listening()); }

  // Queues made in one test share a state file, which lets a second queue restore what the first
  // one saved. The callbacks capture the fixture, so a queue must not outlive it; tests keep it in
  // a local variable.
  std::unique_ptr<DownloadQueue> make_queue(std::size_t most_at_once = 2) {
    DownloadQueueSettings settings;
    settings.state_file = scratch.path() / "downloads.json";
    settings.allowed_folders = {models};
    settings.most_at_once = most_at_once;
    settings.job.retry = RetryPolicy{3, std::chrono::milliseconds(10),
                                     std::chrono::milliseconds(50), std::chrono::milliseconds(0)};
    settings.job.space_margin_floor = 1 << 20;
    return std::make_unique<DownloadQueue>(
        client,
        [this] {
          return HubAccess{hub.endpoint(), ""};
        },
        [this](const nlohmann::json& payload) { recorder.emit("download-event", payload); },
        settings);
  }

  // Searches the whole history, not just the latest event, so a state that was reached before the
  // call or has already been left still counts. Waiting twice for the same state of one id
  // therefore doesn't prove that it happened twice.
  bool wait_for_state(const std::string& id, const std::string& state) {
    return recorder.wait_until([&](const auto& events) {
      for (const auto& event : events) {
        if (event.payload["id"] == id && event.payload["state"] == state) return true;
      }
      return false;
    });
  }

  // Merges neighbouring events with the same state, since progress repeats downloading many times:
  // queued, downloading, downloading, done gives three entries. A state that comes back after
  // another one is listed again.
  std::vector<std::string> states_of(const std::string& id) const {
    std::vector<std::string> states;
    for (const auto& payload : recorder.payloads("download-event")) {
      if (payload["id"] != id) continue;
      std::string state = payload["state"];
      if (states.empty() || states.back() != state) states.push_back(state);
    }
    return states;
  }

  // Partial files end in .gguf.part and so are left out. The folder must exist by now, because the
  // iterator throws otherwise, and the names are sorted because directory order isn't defined.
  std::vector<std::string> gguf_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(models)) {
      auto name = entry.path().filename().string();
      if (name.size() > 5 && name.substr(name.size() - 5) == ".gguf") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  StandInHub hub{{tiny().repository()}};
  testing::ScratchFolder scratch;
  // Depends on scratch, which must be declared above it.
  fs::path models = scratch.path() / "models";
  std::shared_ptr<net::HttpClient> client = net::make_http_client();
  testing::RecordingEmitter recorder;
};

TEST_F(DownloadQueueTest, DownloadIsVerifiedThenListed) {
  auto queue = make_queue();
  auto id = queue->add(kQueueRepository, "main", "tiny-F16.gguf", models);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(wait_for_state(*id, "done"));
  EXPECT_EQ(states_of(*id),
            (std::vector<std::string>{"queued", "downloading", "verifying", "done"}));
  EXPECT_EQ(whole_file(models / "tiny-F16.gguf"), tiny().whole);
  EXPECT_EQ(gguf_files(), std::vector<std::string>{"tiny-F16.gguf"});
  EXPECT_FALSE(fs::exists(models / "tiny-F16.gguf.part"));
  auto last = recorder.payloads("download-event").back();
  EXPECT_EQ(last["received"], tiny().whole.size());
  EXPECT_EQ(last["total"], tiny().whole.size());
  auto library = list_models({models});
  ASSERT_EQ(library.size(), 1u);
  EXPECT_TRUE(library[0].usable()) << library[0].problem;
  // Finished downloads are not kept for the next run.
  EXPECT_TRUE(
      records_from_json(nlohmann::json::parse(whole_file(scratch.path() / "downloads.json")))
          .empty());
  // Asking again for a file that is there now is refused.
  EXPECT_FALSE(queue->add(kQueueRepository, "main", "tiny-F16.gguf", models));
}

TEST_F(DownloadQueueTest, SplitModelIsListedOnlyWhenEveryPartIsVerified) {
  // Holding the third part at byte 1000 freezes the job while two parts are complete and one is
  // not, the moment at which a half-finished model could wrongly be listed.
  hub.set_faults("split/tiny-F16-00003-of-00003.gguf",
                 faults_with([](FileFaults& f) { f.stall_at = 1000; }));
  auto queue = make_queue();
  // Any part stands for the model.
  auto id = queue->add(kQueueRepository, "main", "split/tiny-F16-00002-of-00003.gguf", models);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(hub.wait_for_stall());
  // Parts 1 and 2 are verified by now, and still not in place.
  EXPECT_TRUE(gguf_files().empty());
  EXPECT_TRUE(fs::exists(models / "tiny-F16-00001-of-00003.gguf.part"));
  hub.release_stalls();
  ASSERT_TRUE(wait_for_state(*id, "done"));
  // The files land directly in the folder, without the split/ of their path on the hub.
  EXPECT_EQ(gguf_files(), (std::vector<std::string>{"tiny-F16-00001-of-00003.gguf",
                                                    "tiny-F16-00002-of-00003.gguf",
                                                    "tiny-F16-00003-of-00003.gguf"}));
  auto library = list_models({models});
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].split_count, 3u);
  EXPECT_TRUE(library[0].usable()) << library[0].problem;
  EXPECT_EQ(library[0].file_size,
            tiny().parts[0].size() + tiny().parts[1].size() + tiny().parts[2].size());
  // The download was requested by its second part but is recorded under its first.
  auto listed = queue->list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].file, "split/tiny-F16-00001-of-00003.gguf");
}

TEST_F(DownloadQueueTest, AtMostTwoRunAtOnce) {
  for (const char* file : {"tiny-F16.gguf", "copy-a-F16.gguf", "copy-b-F16.gguf"}) {
    hub.set_faults(file, faults_with([](FileFaults& f) { f.stall_at = 1000; }));
  }
  auto queue = make_queue(2);
  auto a = queue->add(kQueueRepository, "main", "tiny-F16.gguf", models);
  auto b = queue->add(kQueueRepository, "main", "copy-a-F16.gguf", models);
  auto c = queue->add(kQueueRepository, "main", "copy-b-F16.gguf", models);
  ASSERT_TRUE(a && b && c);
  // With two transfers held, both places are taken, so the third job can't leave the queue while
  // the test looks at it.
  ASSERT_TRUE(hub.file_server().wait_for("stalled", 2));
  auto listed = queue->list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].state, DownloadState::queued);
  EXPECT_EQ(hub.file_requests().size(), 2u);
  // Faults go before the stalls are released, because the third file starts as soon as a place is
  // free and should not stall in its turn.
  hub.clear_faults();
  hub.release_stalls();
  for (const auto& id : {*a, *b, *c}) EXPECT_TRUE(wait_for_state(id, "done"));
  EXPECT_EQ(gguf_files().size(), 3u);
}

TEST_F(DownloadQueueTest, PauseKeepsThePartialFileAndResumeGoesOnFromIt) {
  hub.set_faults("tiny-F16.gguf", faults_with([](FileFaults& f) { f.stall_at = 4 << 20; }));
  auto queue = make_queue();
  auto id = queue->add(kQueueRepository, "main", "tiny-F16.gguf", models);
  ASSERT_TRUE(id);
  ASSERT_TRUE(hub.wait_for_stall());
  ASSERT_TRUE(queue->pause(*id));
  ASSERT_TRUE(wait_for_state(*id, "paused"));
  const fs::path part = models / "tiny-F16.gguf.part";
  ASSERT_TRUE(fs::exists(part));
  // Read only after the paused event, when the size has settled. The exact number isn't fixed,
  // since bytes sent by the hub may not all have been written.
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  hub.clear_faults();
  ASSERT_TRUE(queue->resume(*id));
  ASSERT_TRUE(wait_for_state(*id, "done"));
  EXPECT_EQ(whole_file(models / "tiny-F16.gguf"), tiny().whole);
  // The size kept is also the offset of the first missing byte: with 4194304 bytes on disk,
  // offsets 0 to 4194303 are there and the request asks for bytes=4194304-.
  EXPECT_EQ(hub.file_requests().back().header("Range"), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(DownloadQueueTest, CancelRemovesThePartialFile) {
  hub.set_faults("tiny-F16.gguf", faults_with([](FileFaults& f) { f.stall_at = 4 << 20; }));
  auto queue = make_queue();
  auto id = queue->add(kQueueRepository, "main", "tiny-F16.gguf", models);
  ASSERT_TRUE(id);
  ASSERT_TRUE(hub.wait_for_stall());
  ASSERT_TRUE(queue->cancel(*id));
  ASSERT_TRUE(wait_for_state(*id, "cancelled"));
  EXPECT_FALSE(fs::exists(models / "tiny-F16.gguf.part"));
  EXPECT_TRUE(gguf_files().empty());
  // An id that no download has is refused.
  EXPECT_FALSE(queue->cancel("ffff"));
}

TEST_F(DownloadQueueTest, InterruptedDownloadGoesOnAtTheNextStart) {
  hub.set_faults("tiny-F16.gguf", faults_with([](FileFaults& f) { f.stall_at = 4 << 20; }));
  std::string id;
  {
    // The inner scope destroys the first queue before the second one opens the same state file. It
    // also means the partial file is no longer growing when its size is read below.
    auto queue = make_queue();
    auto added = queue->add(kQueueRepository, "main", "tiny-F16.gguf", models);
    ASSERT_TRUE(added);
    id = *added;
    ASSERT_TRUE(hub.wait_for_stall());
  }  // Zelvoro quits here, mid-download.
  hub.clear_faults();
  auto kept = fs::file_size(models / "tiny-F16.gguf.part");
  auto queue = make_queue();
  // Creating the queue is followed by an explicit restore, which brings the saved download back
  // under its old id; the wait below relies on that id.
  queue->restore();
  ASSERT_TRUE(wait_for_state(id, "done"));
  EXPECT_EQ(whole_file(models / "tiny-F16.gguf"), tiny().whole);
  EXPECT_EQ(hub.file_requests().back().header("Range"), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(DownloadQueueTest, RestoreKeepsPausedAndFailedAndDropsForeignFolders) {
  DownloadRecord paused;
  paused.id = "00000000000000aa";
  paused.repository = kQueueRepository;
  paused.file = "tiny-F16.gguf";
  paused.folder = models;
  paused.state = DownloadState::paused;
  // A copy that differs in id, folder and state. Its folder is outside the allowed ones, and
  // downloading is a state that would start again by itself if the record were accepted.
  DownloadRecord foreign = paused;
  foreign.id = "00000000000000bb";
  foreign.folder = scratch.path() / "elsewhere";
  foreign.state = DownloadState::downloading;
  fs::create_directories(scratch.path());
  // The temporary stream closes at the end of this statement, so the file is complete before
  // restore reads it.
  std::ofstream(scratch.path() / "downloads.json") << records_to_json({paused, foreign}).dump();
  auto queue = make_queue();
  queue->restore();
  auto listed = queue->list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "00000000000000aa");
  EXPECT_EQ(listed[0].state, DownloadState::paused);
  // No request at all shows both halves: the paused download was not started, and neither was the
  // dropped one.
  EXPECT_TRUE(hub.file_requests().empty());
}

TEST_F(DownloadQueueTest, FailedDownloadLeavesNothingListed) {
  hub.set_faults("tiny-F16.gguf", faults_with([](FileFaults& f) { f.wrong_hash = true; }));
  auto queue = make_queue();
  auto id = queue->add(kQueueRepository, "main", "tiny-F16.gguf", models);
  ASSERT_TRUE(id);
  ASSERT_TRUE(wait_for_state(*id, "failed"));
  auto failed = recorder.payloads("download-event").back();
  EXPECT_NE(failed["error"].get<std::string>().find("校验失败"), std::string::npos);
  EXPECT_TRUE(gguf_files().empty());
  EXPECT_TRUE(list_models({models}).empty());
  // Stricter than the checks above: not even a .part file may remain.
  EXPECT_TRUE(fs::is_empty(models));
}

TEST_F(DownloadQueueTest, RefusesWithTheNumbersWhenTheDiskIsTooSmall) {
  // The margin of 1ull << 60 bytes is one exbibyte, more than a disk will have free, so the check
  // fails whatever machine runs the test. The download is accepted by add and fails later, through
  // an event, before a file is requested.
  auto queue = std::make_unique<DownloadQueue>(
      client,
      [this] {
        return HubAccess{hub.endpoint(), ""};
      },
      [this](const nlohmann::json& payload) { recorder.emit("download-event", payload); },
      DownloadQueueSettings{
          {}, {}, 2, std::chrono::milliseconds(250), JobSettings{{}, 1ull << 60, 5}});
  auto id = queue->add(kQueueRepository, "main", "tiny-F16.gguf", models);
  ASSERT_TRUE(id);
  ASSERT_TRUE(wait_for_state(*id, "failed"));
  std::string error = recorder.payloads("download-event").back()["error"];
  EXPECT_NE(error.find("磁盘空间不足"), std::string::npos) << error;
  EXPECT_NE(error.find("8.82 MB"), std::string::npos) << error;
  EXPECT_TRUE(hub.file_requests().empty());
}

TEST_F(DownloadQueueTest, RefusesUnsafeOrUnknownFiles) {
  auto queue = make_queue();
  EXPECT_FALSE(queue->add("../x", "main", "a.gguf", models));
  EXPECT_FALSE(queue->add(kQueueRepository, "main", "../../evil.gguf", models));
  EXPECT_FALSE(queue->add(kQueueRepository, "main", "README.md", models));
  EXPECT_FALSE(queue->add(kQueueRepository, "../main", "a.gguf", models));
  // This name is well formed, so add accepts it. That the hub doesn't have it comes out once the
  // job runs, which is why the refusal arrives as a failed state.
  auto missing = queue->add(kQueueRepository, "main", "not-there-Q4_0.gguf", models);
  ASSERT_TRUE(missing);
  ASSERT_TRUE(wait_for_state(*missing, "failed"));
}

TEST_F(DownloadQueueTest, ProgressComesAFewTimesASecondAtMost) {
  using Clock = std::chrono::steady_clock;
  // The lock and the list are used by the callback on the queue's side, so they are declared
  // before the queue and destroyed after it.
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, nlohmann::json>> timed;
  DownloadQueueSettings settings;
  settings.job.space_margin_floor = 1 << 20;
  // Slow enough to give many pieces: the file host holds still twice.
  hub.set_faults("tiny-F16.gguf", faults_with([](FileFaults& f) { f.stall_at = 3 << 20; }));
  DownloadQueue queue(
      client,
      [this] {
        return HubAccess{hub.endpoint(), ""};
      },
      [&](const nlohmann::json& payload) {
        // The time is stored before the recorder is told. Once the wait below has seen done, the
        // list therefore already holds that event.
        std::lock_guard lock(mutex);
        timed.emplace_back(Clock::now(), payload);
        recorder.emit("download-event", payload);
      },
      settings);
  auto id = queue.add(kQueueRepository, "main", "tiny-F16.gguf", models);
  ASSERT_TRUE(id);
  ASSERT_TRUE(hub.wait_for_stall());
  hub.release_stalls();
  ASSERT_TRUE(wait_for_state(*id, "done"));
  std::lock_guard lock(mutex);
  for (std::size_t i = 1; i < timed.size(); ++i) {
    // Only two progress events in a row are measured, because a change of state may follow
    // progress at once. Events at 0, 250 and 300 ms with states downloading, downloading,
    // verifying pass: the gap of 50 ms isn't counted.
    if (timed[i].second["state"] != "downloading" || timed[i - 1].second["state"] != "downloading")
      continue;
    EXPECT_GE(timed[i].first - timed[i - 1].first, std::chrono::milliseconds(200));
  }
}

}  // namespace
}  // namespace zelvoro
