/*
 * Feeds lists of repository files to model_choices and checks how they are grouped into downloads.
 * A choice is a single file or the numbered parts of a split, with the first part's path as its
 * name. The cases cover order, added sizes, incomplete splits and splits with similar names.
 */
#include "core/hub/model_choices.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

// The third field stays empty because grouping and ordering here rest on path and size alone.
RepositoryFile file(std::string path, std::uint64_t size) {
  return RepositoryFile{std::move(path), size, ""};
}

TEST(ModelChoicesTest, OneChoicePerModelSmallestFirstProjectorsLast) {
  // The input is shuffled on purpose: the second F16 part comes before the first and the projector
  // sits in the middle, so a result in input order would fail.
  auto choices = model_choices({
      file("README.md", 10),
      file("model-Q8_0.gguf", 800),
      file("mmproj-model-f16.gguf", 100),
      file("model-Q4_K_M.gguf", 400),
      file("big/model-F16-00002-of-00002.gguf", 900),
      file("big/model-F16-00001-of-00002.gguf", 1000),
  });
  // Six files give four choices: the README is dropped and the two F16 parts become one.
  ASSERT_EQ(choices.size(), 4u);
  EXPECT_EQ(choices[0].file, "model-Q4_K_M.gguf");
  EXPECT_EQ(choices[0].quantization, "Q4_K_M");
  EXPECT_EQ(choices[1].file, "model-Q8_0.gguf");
  EXPECT_EQ(choices[2].file, "big/model-F16-00001-of-00002.gguf");
  // 900 + 1000: the order goes by the sum of the parts, which puts this choice after the 400 and
  // 800 byte files.
  EXPECT_EQ(choices[2].size, 1900u);
  ASSERT_EQ(choices[2].parts.size(), 2u);
  EXPECT_EQ(choices[2].parts[1].path, "big/model-F16-00002-of-00002.gguf");
  EXPECT_EQ(choices[2].quantization, "F16");
  EXPECT_TRUE(choices[2].problem.empty());
  // At 100 bytes the projector is the smallest model file, yet it comes last, so size orders the
  // choices within each kind.
  EXPECT_TRUE(choices[3].projector);
  EXPECT_FALSE(choices[0].projector);
}

TEST(ModelChoicesTest, SplitWithAMissingPartCannotBeDownloaded) {
  auto choices =
      model_choices({file("m-00001-of-00003.gguf", 1), file("m-00003-of-00003.gguf", 1)});
  ASSERT_EQ(choices.size(), 1u);
  // Parts 1 and 3 of 3 are there, so the message has to name part 2.
  EXPECT_NE(choices[0].problem.find("2"), std::string::npos) << choices[0].problem;
  EXPECT_EQ(choices[0].file, "m-00001-of-00003.gguf");
}

TEST(ModelChoicesTest, PartsOfDifferentSplitsStayApart) {
  auto choices =
      model_choices({file("a/m-00001-of-00002.gguf", 1), file("a/m-00002-of-00002.gguf", 1),
                     file("b/m-00001-of-00002.gguf", 1), file("b/m-00002-of-00002.gguf", 1),
                     file("a/m-00001-of-00003.gguf", 1)});
  // The folder and the part count both tell splits apart: a/ of 2, b/ of 2 and a/ of 3. The last
  // has one part of three and so carries a problem.
  ASSERT_EQ(choices.size(), 3u);
  int whole = 0;
  // All files are one byte, so the test counts the whole splits instead of relying on their order.
  for (const auto& choice : choices) whole += choice.problem.empty() ? 1 : 0;
  EXPECT_EQ(whole, 2);
}

}  // namespace
}  // namespace zelvoro
