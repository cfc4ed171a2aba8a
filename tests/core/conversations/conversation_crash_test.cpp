#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/conversations/conversation_store.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "fixture/conversation_saver_documents.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

using testing::saved_conversation;
using testing::ScratchFolder;

// Reads the saver's output until it has reported `saves` saves.
void wait_for_saves(platform::PipeReader& output, int saves) {
  std::string seen;
  char buffer[256];
  int found = 0;
  while (found < saves) {
    auto got = output.read_some(buffer, sizeof buffer);
    ASSERT_TRUE(got) << got.error();
    ASSERT_GT(*got, 0u) << "the saver ended by itself";
    for (std::size_t i = 0; i < *got; ++i) {
      if (buffer[i] == '\n') ++found;
    }
  }
}

// A writer killed at any moment of a save leaves the conversation whole (one of the two
// documents, never a mix, never empty), and what it left beside it is gone after the next
// listing.
TEST(ConversationCrashSafetyTest, KilledWriterLeavesAWholeFileAndTheNextListingClearsItsLeftovers) {
  ScratchFolder folder;
  const auto conversations = folder / "conversations";
  const std::string documents[2] = {saved_conversation(0), saved_conversation(1)};
  int kills_with_leftovers = 0;
  constexpr int kRounds = 30;

  for (int round = 0; round < kRounds; ++round) {
    auto saver = platform::spawn_process(ZELVORO_CONVERSATION_SAVER,
                                         {platform::display_path(conversations)});
    ASSERT_TRUE(saver) << saver.error();
    auto output = saver->take_stdout();
    ASSERT_TRUE(output);
    wait_for_saves(*output, 1 + round % 3);
    ASSERT_TRUE(saver->terminate());
    ASSERT_TRUE(saver->wait());
    saver->close();

    ConversationStore store(conversations, folder / "presets.json");
    auto read = store.read("saved");
    ASSERT_TRUE(read && *read) << "round " << round;
    EXPECT_TRUE(**read == documents[0] || **read == documents[1]) << "round " << round;

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(conversations)) {
      names.push_back(entry.path().filename().string());
    }
    if (names.size() > 1) ++kills_with_leftovers;

    auto listed = store.list();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(listed->front().summary.title.starts_with("保存 "));
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator(conversations)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"saved.json"}) << "round " << round;
  }
  // How often a kill met a save half done: informative, since where a kill lands is chance.
  RecordProperty("kills_with_leftovers", kills_with_leftovers);
  std::cout << kills_with_leftovers << " of " << kRounds << " kills left a temporary file\n";
}

}  // namespace
}  // namespace zelvoro
