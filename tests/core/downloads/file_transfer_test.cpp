#include "core/downloads/file_transfer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/hub/hub_browser.h"
#include "support/scratch_folder.h"
#include "support/stand_in_hub.h"

namespace zelvoro {
namespace {

using testing::FileFaults;
using testing::HubFile;
using testing::HubRepository;
using testing::StandInHub;
using testing::whole_file;

constexpr const char* kRepository = "zelvoro-test/blob-GGUF";
constexpr const char* kFile = "blob-Q4_0.gguf";
// 3158073 bytes, so half is 1579036 and a third is exactly 1052691. Offsets in the tests below are
// taken from it.
constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 12345;

// The same seed gives the same bytes in each run, and another seed gives different content of
// equal length. The cast keeps the low eight bits of each number.
std::string random_bytes(std::uint64_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::vector<HubRepository> repositories(const std::string& bytes, bool gated = false) {
  HubRepository repository;
  repository.id = kRepository;
  repository.gated = gated;
  repository.files = {HubFile::from_bytes(kFile, bytes)};
  return {repository};
}

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hub->listening()); }

  // Hashes bytes as they are at the moment of the call, so a test that changes the file later
  // holds a target with the old hash.
  TransferTarget target() {
    TransferTarget made;
    made.repository = kRepository;
    made.url = resolve_url(access, kRepository, "main", kFile);
    made.part_file = scratch.path() / (std::string(kFile) + ".part");
    made.size = kSize;
    made.sha256 = HubFile::from_bytes("", bytes).sha256;
    return made;
  }

  TransferOutcome run(TransferTarget& made) {
    return transfer_file(*client, access, made, policy, stop, events);
  }

  // The order of these members matters: the hub is built from bytes, and access asks the hub for
  // its endpoint.
  std::string bytes = random_bytes(kSize, 7);
  std::unique_ptr<StandInHub> hub = std::make_unique<StandInHub>(repositories(bytes));
  testing::ScratchFolder scratch;
  std::unique_ptr<net::HttpClient> client = net::make_http_client();
  HubAccess access{hub->endpoint(), ""};
  RetryPolicy policy{4, std::chrono::milliseconds(10), std::chrono::milliseconds(50),
                     std::chrono::milliseconds(1000)};
  std::atomic<bool> stop{false};
  int verifying = 0;
  // Two callbacks are left null, which the transfer accepts; tests set progress or state_changed
  // when they need them.
  TransferEvents events{nullptr, [this] { ++verifying; }, nullptr};
};

struct FaultCase {
  const char* name;
  FileFaults faults;
  bool verified;
  const char* error_part;  // in the error when not verified
  // A lower bound on requests to the file host. It is 0 where the failure can come before that
  // host is reached, as with a 404 or a redirect loop.
  std::size_t least_file_requests;
  bool list_without_hash = false;  // the caller knows no hash (the tree named none)
};

class FileTransferFaultTest : public FileTransferTest,
                              public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FileTransferFaultTest, EndsVerifiedOrWithTheReason) {
  const auto& c = GetParam();
  hub->set_faults(kFile, c.faults);
  TransferTarget made = target();
  // Without a hash from the caller, the transfer has to take one from the hub's answer.
  if (c.list_without_hash) made.sha256.clear();
  // Well formed, with 64 hex digits, but not the hash of these bytes, so the transfer fails on
  // comparing and not on the format.
  if (c.faults.wrong_hash) made.sha256 = std::string(64, 'a');
  auto outcome = run(made);
  if (c.verified) {
    ASSERT_EQ(outcome.end, TransferEnd::verified) << outcome.error;
    EXPECT_EQ(whole_file(made.part_file), bytes);
  } else {
    ASSERT_EQ(outcome.end, TransferEnd::failed);
    EXPECT_NE(outcome.error.find(c.error_part), std::string::npos) << outcome.error;
  }
  EXPECT_GE(hub->file_requests().size(), c.least_file_requests);
  for (const auto& request : hub->file_requests()) EXPECT_FALSE(request.header("Authorization"));
}

const FileFaults kNone{};
const auto with = testing::faults_with;

INSTANTIATE_TEST_SUITE_P(
    Cases, FileTransferFaultTest,
    ::testing::Values(
        FaultCase{"plain", kNone, true, "", 1},
        FaultCase{"dropped_half_way", with([](auto& f) { f.drop_at = kSize / 2; }), true, "", 2},
        FaultCase{"stalled_half_way", with([](auto& f) { f.stall_at = kSize / 2; }), true, "", 2},
        FaultCase{"server_ignores_range", with([](auto& f) {
                    // The second answer holds the whole file although the rest was asked for.
                    // Appending it to the 1579036 bytes already there would give 4737109, so the
                    // partial has to be started over.
                    f.drop_at = kSize / 2;
                    f.ignore_range = true;
                  }),
                  true, "", 2},
        FaultCase{"range_for_other_bytes", with([](auto& f) {
                    // Needs a third request: the first drops half way, the second answers with a
                    // range that can't be appended, and the next one gets the file.
                    f.drop_at = kSize / 2;
                    f.wrong_range = true;
                  }),
                  true, "", 3},
        FaultCase{"longer_content_length", with([](auto& f) { f.length_lie = 100; }), false,
                  "不一致", 1},
        FaultCase{"shorter_content_length", with([](auto& f) { f.length_lie = -1000; }), false,
                  "不一致", 1},
        FaultCase{"hash_from_the_redirect", kNone, true, "", 1, true},
        FaultCase{"wrong_hash", with([](auto& f) { f.wrong_hash = true; }), false, "校验失败", 1},
        FaultCase{"changed_bytes", with([](auto& f) { f.corrupt_at = 12345; }), false, "校验失败",
                  1},
        FaultCase{"no_hash_anywhere", with([](auto& f) { f.no_hash = true; }), false, "SHA-256", 1,
                  true},
        FaultCase{"not_found", with([](auto& f) { f.not_found = true; }), false, "404", 0},
        FaultCase{"redirect_loop", with([](auto& f) { f.redirect_loop = true; }), false,
                  "转址次数过多", 0},
        FaultCase{"redirect_to_ftp", with([](auto& f) { f.redirect_to_other_scheme = true; }),
                  false, "无法使用的地址", 0},
        FaultCase{"server_errors", with([](auto& f) { f.status = 503; }), false, "503", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A kept partial would be resumed by the next attempt and fail its hash again, so it has to go.
TEST_F(FileTransferTest, WrongHashRemovesThePartialFile) {
  hub->set_faults(kFile, with([](auto& f) { f.corrupt_at = 5; }));
  TransferTarget made = target();
  ASSERT_EQ(run(made).end, TransferEnd::failed);
  EXPECT_FALSE(std::filesystem::exists(made.part_file));
}

TEST_F(FileTransferTest, ResumesWhatAnEarlierRunLeftWithOneHashOfIt) {
  TransferTarget made = target();
  {
    // The block closes the stream, so that all 1052691 bytes are on disk before the transfer
    // measures the file.
    std::ofstream part(made.part_file, std::ios::binary);
    part << bytes.substr(0, kSize / 3);
  }
  auto outcome = run(made);
  ASSERT_EQ(outcome.end, TransferEnd::verified) << outcome.error;
  EXPECT_EQ(whole_file(made.part_file), bytes);
  auto requests = hub->file_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(kSize / 3) + "-");
  // Once for what was there, once at the end: never the whole file a second time.
  EXPECT_EQ(verifying, 2);
}

TEST_F(FileTransferTest, PartialLongerThanTheFileStartsOver) {
  TransferTarget made = target();
  {
    std::ofstream part(made.part_file, std::ios::binary);
    // Five bytes too many. There is nothing left to ask for at that offset, so the first request
    // carries no Range.
    part << bytes << "extra";
  }
  ASSERT_EQ(run(made).end, TransferEnd::verified);
  EXPECT_EQ(whole_file(made.part_file), bytes);
  EXPECT_FALSE(hub->file_requests().at(0).header("Range"));
}

TEST_F(FileTransferTest, ResumeSendsTheValidatorSoAChangedFileStartsOver) {
  hub->set_faults(kFile, with([](auto& f) { f.drop_at = kSize / 2; }));
  TransferTarget made = target();
  events.state_changed = [&] {
    // The first answer's validator is known now: the file changes on the hub before the retry.
    if (hub->file_requests().size() == 1 && !made.validator.empty()) {
      std::string changed = random_bytes(kSize, 99);
      // The new content has the same length, so the size can't give the change away. This may run
      // more than once before the second request, which does no harm because seed 99 yields the
      // same bytes again.
      bytes = changed;
      hub->change_file(kFile, HubFile::from_bytes(kFile, changed));
    }
  };
  auto outcome = run(made);
  ASSERT_EQ(outcome.end, TransferEnd::verified) << outcome.error;
  EXPECT_EQ(whole_file(made.part_file), bytes);
  auto requests = hub->file_requests();
  ASSERT_GE(requests.size(), 2u);
  // If-Range carries the validator of the first answer. As it no longer matches, the server sends
  // the whole new file and not the missing half, which would have joined two different versions.
  EXPECT_TRUE(requests[1].header("If-Range"));
  // The target started with the hash of the old content and must have taken over the new one, or
  // the check at the end would have failed.
  EXPECT_EQ(made.sha256, HubFile::from_bytes("", bytes).sha256);
}

TEST_F(FileTransferTest, StopKeepsThePartialFile) {
  hub->set_faults(kFile, with([](auto& f) { f.stall_at = kSize / 2; }));
  // Takes the fixture's limit of 1000 ms out of play, so that the stop flag is what ends the
  // stalled transfer.
  policy.stall = std::chrono::milliseconds(0);
  TransferTarget made = target();
  events.progress = [&](std::uint64_t received) {
    if (received >= kSize / 2) stop = true;
  };
  auto outcome = run(made);
  EXPECT_EQ(outcome.end, TransferEnd::stopped);
  // What was received up to the stop is all on disk, and a later run can go on from byte 1579036.
  EXPECT_EQ(whole_file(made.part_file), bytes.substr(0, kSize / 2));
}

TEST(GatedTransferTest, TokenGoesToTheHubOnlyAndWithoutItTheUserIsTold) {
  std::string bytes = random_bytes(100000, 3);
  StandInHub hub(repositories(bytes, true));
  testing::ScratchFolder scratch;
  auto client = net::make_http_client();
  RetryPolicy policy{2, std::chrono::milliseconds(10), std::chrono::milliseconds(10),
                     std::chrono::milliseconds(5000)};
  std::atomic<bool> stop{false};
  // Each attempt gets a fresh target, because a transfer may change the one it is given.
  auto make_target = [&](const HubAccess& access) {
    TransferTarget target;
    target.repository = kRepository;
    target.url = resolve_url(access, kRepository, "main", kFile);
    target.part_file = scratch.path() / "x.part";
    target.size = bytes.size();
    target.sha256 = HubFile::from_bytes("", bytes).sha256;
    return target;
  };

  HubAccess anonymous{hub.endpoint(), ""};
  auto target = make_target(anonymous);
  auto refused = transfer_file(*client, anonymous, target, policy, stop, {});
  ASSERT_EQ(refused.end, TransferEnd::failed);
  // The message has to lead the user on: it names the repository's page and the token setting.
  EXPECT_NE(refused.error.find(hub.endpoint() + "/" + kRepository), std::string::npos)
      << refused.error;
  EXPECT_NE(refused.error.find("HF_TOKEN"), std::string::npos) << refused.error;

  HubAccess wrong{hub.endpoint(), "hf_wrong"};
  target = make_target(wrong);
  auto wrong_token = transfer_file(*client, wrong, target, policy, stop, {});
  ASSERT_EQ(wrong_token.end, TransferEnd::failed);
  EXPECT_NE(wrong_token.error.find("401"), std::string::npos) << wrong_token.error;

  HubAccess with_token{hub.endpoint(), hub.token()};
  target = make_target(with_token);
  auto outcome = transfer_file(*client, with_token, target, policy, stop, {});
  ASSERT_EQ(outcome.end, TransferEnd::verified) << outcome.error;
  // The loop below would pass on an empty list, so this makes sure the file host was asked at all.
  ASSERT_FALSE(hub.file_requests().empty());
  for (const auto& request : hub.file_requests()) EXPECT_FALSE(request.header("Authorization"));
  // The last request to the hub belongs to the third attempt, the one with the valid token.
  EXPECT_EQ(hub.hub_requests().back().header("Authorization"), "Bearer " + hub.token());
}

}  // namespace
}  // namespace zelvoro
