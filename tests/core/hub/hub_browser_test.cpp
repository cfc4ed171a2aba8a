#include "core/hub/hub_browser.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/stand_in_hub.h"
#include "support/tiny_model.h"

namespace zelvoro {
namespace {

using testing::HubFile;
using testing::HubRepository;
using testing::StandInHub;

std::vector<HubRepository> repositories() {
  const std::string tiny = testing::whole_file(testing::tiny_model_file());
  HubRepository popular;
  popular.id = "zelvoro-test/tiny-GGUF";
  popular.downloads = 500;
  popular.likes = 7;
  // The padding goes after the model's bytes, so the header at the start still reads while the
  // Q8_0 file is 1000 bytes larger than the F16 one.
  popular.files = {HubFile::from_bytes("tiny-F16.gguf", tiny),
                   HubFile::from_bytes("tiny-Q8_0.gguf", tiny + std::string(1000, 'x')),
                   HubFile::from_bytes("mmproj-tiny-f16.gguf", "not a model")};
  HubRepository other;
  other.id = "someone/Tiny-Other-GGUF";
  other.downloads = 900;
  other.license = "apache-2.0";
  other.files = {HubFile::from_bytes("x.gguf", "garbage that is no GGUF header at all")};
  HubRepository gated;
  gated.id = "zelvoro-test/gated-GGUF";
  gated.gated = true;
  gated.files = {HubFile::from_bytes("g.gguf", tiny)};
  return {popular, other, gated};
}

class HubBrowserTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a hub that is not there.
  void SetUp() override { ASSERT_TRUE(hub.listening()); }

  // The hub must be declared before access, because members are initialised in order and access
  // asks the hub for its endpoint.
  StandInHub hub{repositories()};
  std::unique_ptr<net::HttpClient> client = net::make_http_client();
  HubAccess access{hub.endpoint(), ""};
};

TEST_F(HubBrowserTest, SearchFindsGgufRepositoriesMostDownloadedFirst) {
  auto found = search_hub(*client, access, "tiny");
  ASSERT_TRUE(found) << found.error();
  // The gated repository has no "tiny" in its id. The other two match although one writes it with
  // a capital, and 900 downloads come before 500.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].id, "someone/Tiny-Other-GGUF");
  EXPECT_EQ((*found)[0].license, "apache-2.0");
  EXPECT_EQ((*found)[1].id, "zelvoro-test/tiny-GGUF");
  const auto request = hub.hub_requests().back();
  EXPECT_NE(request.target.find("filter=gguf"), std::string::npos) << request.target;
  EXPECT_NE(request.target.find("sort=downloads"), std::string::npos) << request.target;
}

TEST_F(HubBrowserTest, SearchTextIsEncoded) {
  auto found = search_hub(*client, access, "a&filter=evil b");
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
  // Left as they are, & and = would add a second filter to the query. The & at the end of the
  // expected text shows that the search value stops there.
  EXPECT_NE(hub.hub_requests().back().target.find("search=a%26filter%3Devil%20b&"),
            std::string::npos);
}

TEST_F(HubBrowserTest, FilesCarryVerdictsFromTheHeaderRead) {
  auto files = repository_files(*client, access, "zelvoro-test/tiny-GGUF", "main");
  ASSERT_TRUE(files) << files.error();
  ModelReference reference{"zelvoro-test/tiny-GGUF", "main", "Q8_0", ""};
  MachineMemory machine;
  machine.ram_available = 1ull << 30;
  machine.gpu_free = 9300000;  // the F16 file fits, the bigger one not
  machine.context_size = 4096;
  auto view = view_repository(*client, access, reference, *files, machine);
  ASSERT_TRUE(view.facts) << view.facts_problem;
  EXPECT_EQ(view.facts->architecture, "llama");
  EXPECT_EQ(view.facts->block_count, 2u);
  ASSERT_EQ(view.choices.size(), 3u);
  EXPECT_EQ(view.choices[0].file, "tiny-F16.gguf");
  EXPECT_TRUE(view.verdicts[0].cache_known);
  // The cache for 4096 tokens is added to the size of the file itself, using the per-token figure
  // from the header.
  EXPECT_EQ(view.verdicts[0].needed,
            view.choices[0].size + *view.facts->kv_cache_bytes_per_token * 4096);
  // The expected verdict is derived from the needed size, so this line holds on either side of the
  // GPU limit.
  EXPECT_EQ(view.verdicts[0].fit, view.verdicts[0].needed <= 9300000 ? Fit::gpu : Fit::ram);
  EXPECT_EQ(view.verdicts[1].fit, Fit::ram);
  EXPECT_TRUE(view.choices[2].projector);
  // The reference asks for Q8_0, which is the choice at index 1.
  EXPECT_EQ(view.asked, 1u);
  ASSERT_TRUE(view.recommended);
  // The header came through a Range request of the first MiBs, not the whole file.
  bool ranged = false;
  for (const auto& request : hub.file_requests()) {
    // A request without a Range header counts as an empty string and does not match. Searching
    // backwards from position 0 tests only the start of the value.
    ranged = ranged || request.header("Range").value_or("").rfind("bytes=0-", 0) == 0;
  }
  EXPECT_TRUE(ranged);
}

TEST_F(HubBrowserTest, UnreadableHeaderFallsBackToTheFileSize) {
  auto files = repository_files(*client, access, "someone/Tiny-Other-GGUF", "main");
  ASSERT_TRUE(files) << files.error();
  MachineMemory machine;
  machine.ram_available = 1ull << 30;
  // The file's bytes are no GGUF header, so the view still gives a verdict, but without facts and
  // with the reason in facts_problem.
  auto view = view_repository(
      *client, access, ModelReference{"someone/Tiny-Other-GGUF", "main", "", ""}, *files, machine);
  EXPECT_FALSE(view.facts);
  EXPECT_FALSE(view.facts_problem.empty());
  ASSERT_EQ(view.verdicts.size(), 1u);
  EXPECT_EQ(view.verdicts[0].needed, view.choices[0].size);
  EXPECT_FALSE(view.verdicts[0].cache_known);
}

TEST_F(HubBrowserTest, TreePagesAreFollowedOnTheHubOnly) {
  // The full listing is longer than one page here, so getting all 4 entries takes following the
  // links.
  hub.set_tree_pages(1);
  auto files = repository_files(*client, access, "zelvoro-test/tiny-GGUF", "main");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), 4u);

  // With the second argument set, the client must not go past the first page, yet the call
  // succeeds with the one entry it has.
  hub.set_tree_pages(1, true);
  auto first_page_only = repository_files(*client, access, "zelvoro-test/tiny-GGUF", "main");
  ASSERT_TRUE(first_page_only);
  EXPECT_EQ(first_page_only->size(), 1u);
}

TEST_F(HubBrowserTest, GatedRepositoryExplainsWhatToDo) {
  auto refused = repository_files(*client, access, "zelvoro-test/gated-GGUF", "main");
  ASSERT_FALSE(refused);
  // The message names the repository's own page on the hub, so the user knows where to go.
  EXPECT_NE(refused.error().find(hub.endpoint() + "/zelvoro-test/gated-GGUF"), std::string::npos)
      << refused.error();
  // Only the token differs from the refused call, so it alone opens the repository.
  HubAccess with_token{hub.endpoint(), hub.token()};
  auto files = repository_files(*client, with_token, "zelvoro-test/gated-GGUF", "main");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), 2u);
}

TEST_F(HubBrowserTest, MissingRepositoryAndDeadHubAreSentences) {
  auto missing = repository_files(*client, access, "nobody/nothing", "main");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();

  std::string dead;
  {
    // This server lives only until the end of the block. Its address is kept in the outer string,
    // so the search then meets a port where it no longer listens.
    testing::LoopbackHttpServer gone([](const auto&, auto&) {});
    dead = gone.url("");
  }
  auto unreachable = search_hub(*client, HubAccess{dead, ""}, "x");
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().find("无法连接"), std::string::npos) << unreachable.error();
}

}  // namespace
}  // namespace zelvoro
