/*
 * Runs a conversation store on real files in a scratch folder: writing, listing, searching,
 * removing, and keeping presets. Most tests put documents in through save and look at the order of
 * ids that listed_ids returns. Others plant or change files behind the store, to check that a
 * listing follows what is in the folder, passes over what is no conversation and clears leftovers
 * of ended writers. The last test uses one store from several threads at once.
 */
#include "core/conversations/conversation_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/conversations/preset_document.h"
#include "core/platform/process_id.h"
#include "support/ended_process.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Pastes title and content into the JSON unescaped, so neither may contain a quote, a backslash or
// a control character.
std::string document(const std::string& title, long long updated, const std::string& content,
                     bool pinned = false) {
  return R"({"version":1,"title":")" + title + R"(","created":1,"updated":)" +
         std::to_string(updated) + R"(,"pinned":)" + (pinned ? "true" : "false") +
         R"(,"model":"m.gguf","messages":[{"role":"user","content":")" + content + R"("}]})";
}

class ConversationStoreTest : public ::testing::Test {
 protected:
  // Parses first because the store's write takes the bytes together with the document read from
  // them. The GoogleTest ASSERT macros work only in functions returning void, so a failure is
  // recorded with EXPECT and returned, for the caller to assert on.
  Status save(const std::string& id, const std::string& bytes) {
    auto read = read_conversation_document(bytes);
    EXPECT_TRUE(read) << read.error();
    if (!read) return fail(read.error());
    return store_.write(id, bytes, *read);
  }

  // Keeps the order of the listing, so callers can check sorting too. An empty query lists
  // everything; a failed listing is recorded as a test failure and gives an empty vector.
  std::vector<std::string> listed_ids(std::string_view query = {}) {
    auto listed = store_.list(query);
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    if (listed) {
      for (const auto& item : *listed) ids.push_back(item.id);
    }
    return ids;
  }

  // The order of these members matters: each is built from the ones before it, and destruction in
  // reverse keeps the folder in place until the store is gone.
  ScratchFolder scratch_;
  fs::path folder_ = scratch_ / "conversations";
  ConversationStore store_{folder_, scratch_ / "presets.json"};
};

TEST_F(ConversationStoreTest, AMissingFolderListsNothingAndIsNotCreatedByReading) {
  EXPECT_EQ(listed_ids(), std::vector<std::string>{});
  // A missing conversation is a success that holds nothing, not an error. This is why later tests
  // check both read and *read before they use **read.
  auto missing = store_.read("nothing");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);
  auto removed = store_.remove("nothing");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(*removed);
  // Neither listing, reading nor removing may create the folder; that is left to the first write.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(ConversationStoreTest, WritesReadsListsNewestFirstAndDeletes) {
  ASSERT_TRUE(save("old", document("Old", 100, "hello")));
  ASSERT_TRUE(save("new", document("New", 300, "world", true)));
  ASSERT_TRUE(save("mid", document("Mid", 200, "again")));
  // Sorted by "updated" from the largest, 300, 200, 100, although they were written as 100, 300,
  // 200.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"new", "mid", "old"}));

  auto listed = store_.list();
  ASSERT_TRUE(listed);
  const auto& first = listed->front();
  EXPECT_EQ(first.summary.title, "New");
  EXPECT_EQ(first.summary.updated, 300);
  EXPECT_EQ(first.summary.created, 1);
  EXPECT_TRUE(first.summary.pinned);
  EXPECT_EQ(first.summary.model, "m.gguf");
  EXPECT_EQ(first.summary.messages, 1u);
  EXPECT_EQ(first.match, std::nullopt);

  // Stored byte for byte as the page sent it.
  auto read = store_.read("mid");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, document("Mid", 200, "again"));
  EXPECT_TRUE(fs::exists(folder_ / "mid.json"));

  // A second write replaces the first.
  ASSERT_TRUE(save("old", document("Old", 400, "renewed")));
  // The new time of 400 moves "old" to the front, so the listing must use the replaced document.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"old", "new", "mid"}));

  auto removed = store_.remove("mid");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"old", "new"}));
  EXPECT_FALSE(fs::exists(folder_ / "mid.json"));
}

TEST_F(ConversationStoreTest, SearchFindsTitlesAndContentsWithAnExcerpt) {
  ASSERT_TRUE(save("a", document("Linear algebra", 1, "What is the rank of a matrix?")));
  ASSERT_TRUE(save("b", document("Cooking", 2, "Rice needs water")));
  ASSERT_TRUE(save("c", document("矩阵", 3, "秩是多少")));
  EXPECT_EQ(listed_ids("RANK"), std::vector<std::string>{"a"});
  EXPECT_EQ(listed_ids("秩"), std::vector<std::string>{"c"});
  // "a" and "b" both contain an e, and "b" comes first with the later time. "c" has one only in
  // the JSON's own field names, which shows that the raw bytes are not what is searched.
  EXPECT_EQ(listed_ids("e"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(listed_ids("nowhere"), std::vector<std::string>{});
  auto listed = store_.list("water");
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(listed->front().match, "Rice needs water");
}

TEST_F(ConversationStoreTest, AFileChangedBehindItsBackIsReadAgain) {
  ASSERT_TRUE(save("a", document("Before", 1, "old text")));
  // Listing before the edit matters: it gives the store the chance to remember the old contents,
  // which the next listing must not rely on.
  EXPECT_EQ(listed_ids("old text"), std::vector<std::string>{"a"});
  // Another size, so the change shows whatever the file system's time resolution.
  scratch_.write("conversations/a.json", document("After, edited by hand", 2, "new text"));
  EXPECT_EQ(listed_ids("old text"), std::vector<std::string>{});
  auto listed = store_.list();
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(listed->front().summary.title, "After, edited by hand");
}

TEST_F(ConversationStoreTest, FilesThatAreNoConversationsArePassedOverAndKept) {
  ASSERT_TRUE(save("good", document("Good", 5, "x")));
  scratch_.write("conversations/broken.json", R"({"title":"cut)");
  scratch_.write("conversations/notes.txt", "not ours");
  // This file and NUL.json hold valid documents with a later time than "good", so they would head
  // the listing if their names were not refused.
  scratch_.write("conversations/bad.name.json", document("Bad name", 9, "x"));
  scratch_.write("conversations/NUL.json", document("Device", 9, "x"));
  fs::create_directory(folder_ / "folder.json");
#ifndef _WIN32
  // Points to a valid conversation, so following the link would list the same document twice.
  fs::create_symlink(folder_ / "good.json", folder_ / "link.json");
#endif
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"good"});
  EXPECT_TRUE(fs::exists(folder_ / "broken.json"));
  EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
#ifndef _WIN32
  auto through_link = store_.read("link");
  ASSERT_TRUE(through_link);
  EXPECT_EQ(*through_link, std::nullopt);
#endif
}

TEST_F(ConversationStoreTest, WithoutUpdatedTheFileTimeOrders) {
  ASSERT_TRUE(save("a", R"({"title":"no time","messages":[]})"));
  auto listed = store_.list();
  ASSERT_TRUE(listed && listed->size() == 1);
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Must hold before the value is dereferenced below.
  ASSERT_TRUE(listed->front().summary.updated);
  // The file was written a moment ago.
  EXPECT_LT(std::abs(*listed->front().summary.updated - now), 10 * 60 * 1000);
}

TEST_F(ConversationStoreTest, LeftoversOfAKilledWriteGoAndFreshOnesStay) {
  ASSERT_TRUE(save("a", document("A", 1, "x")));
  const std::string ended = std::to_string(testing::ended_process_id());
  const std::string self = std::to_string(platform::current_process_id());
  scratch_.write("conversations/a.json.tmp-" + ended + "-7", "{\"half");
  // There is no b.json beside it: the leftover of a first write that never finished has to go as
  // well.
  scratch_.write("conversations/b.json.tmp-" + ended + "-1", "{\"half of a new one");
  scratch_.write("conversations/a.json.tmp-" + self + "-9", "a write under way");
  // The writer has ended here too, but the name in front of .tmp- is not that of a conversation
  // file, so it stays.
  scratch_.write("conversations/other.txt.tmp-" + ended + "-7", "not a conversation's");
  // The listing is what clears the leftovers, so the folder is read only after it.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
  std::vector<std::string> kept{"a.json", "a.json.tmp-" + self + "-9",
                                "other.txt.tmp-" + ended + "-7"};
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory_iterator gives its entries in no specified order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);
}

#ifndef _WIN32
TEST_F(ConversationStoreTest, ConversationsAreTheUsersAlone) {
  ASSERT_TRUE(save("a", document("A", 1, "private")));
  auto file = fs::status(folder_ / "a.json").permissions();
  // Only the bits of group and others are compared; what the owner may do is not checked here.
  EXPECT_EQ(file & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  auto folder = fs::status(folder_).permissions();
  EXPECT_EQ(folder & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}
#endif

TEST_F(ConversationStoreTest, PresetsDefaultToNoneAndABrokenFileIsSetAside) {
  auto none = store_.read_presets();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, kEmptyPresets);

  std::string presets = R"({"presets":[{"id":"p"}],"defaults":{"m.gguf":"p"}})";
  ASSERT_TRUE(store_.write_presets(presets));
  auto read = store_.read_presets();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, presets);

  scratch_.write("presets.json", "{ edited by hand and broken");
  // A broken file does not make reading fail: its bytes move to presets.json.bak, where hand edits
  // can be recovered, and the caller gets the empty presets.
  auto after = store_.read_presets();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, kEmptyPresets);
  EXPECT_EQ(scratch_.read("presets.json.bak"), "{ edited by hand and broken");
  EXPECT_FALSE(fs::exists(scratch_ / "presets.json"));
}

TEST_F(ConversationStoreTest, ConcurrentWritersAndListersSeeWholeDocuments) {
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 2; ++writer) {
    threads.emplace_back([this, writer] {
      for (int round = 0; round < kRounds; ++round) {
        // Both writers use the same id, so they compete for one file.
        EXPECT_TRUE(save("shared", document("W" + std::to_string(writer), round, "text")));
      }
    });
  }
  threads.emplace_back([this] {
    for (int round = 0; round < kRounds; ++round) {
      auto listed = store_.list("text");
      // Inside a lambda this returns from the lambda only, ending this thread's rounds but not the
      // test. A listing made before the first write is empty and passes.
      ASSERT_TRUE(listed) << listed.error();
      for (const auto& item : *listed) EXPECT_TRUE(item.summary.title.starts_with("W"));
    }
  });
  // The threads use the fixture through this, so they must end before it is destroyed; destroying
  // a std::thread that was not joined would also terminate the program.
  for (auto& thread : threads) thread.join();
  auto read = store_.read("shared");
  ASSERT_TRUE(read && *read);
  // Which writer comes last is chance, so the test asks only that the file is one whole document.
  EXPECT_TRUE(read_conversation_document(**read));
}

}  // namespace
}  // namespace zelvoro
