/*
 * Runs parse_model_reference over a table of typed texts, from plain owner/repo names to web
 * addresses. Each row holds either the four parts expected back or an empty repository, which
 * means the text must be refused with a reason. A single parameterised test handles both outcomes,
 * so a new rule needs just a new row.
 */
#include "core/hub/model_reference.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

// The defaults are what the parser returns for parts the text leaves out, so a short row such as
// {"repository", text, repository} also checks that the revision is "main" and the other two are
// empty.
struct ReferenceCase {
  // Becomes part of the test's name, so it must be unique in the table and hold just letters,
  // digits and underscores.
  const char* name;
  const char* text;
  const char* repository;  // empty: refused
  const char* revision = "main";
  const char* quantization = "";
  const char* file = "";
};

class ModelReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ModelReferenceTest, ReadsWhatTheUserTyped) {
  const auto& c = GetParam();
  auto reference = parse_model_reference(c.text);
  // Wrapped in std::string to compare the text; comparing the const char* with a literal would
  // compare addresses.
  if (std::string(c.repository).empty()) {
    // The streamed value is evaluated on failure alone, which is when the reference does hold a
    // value that can be read.
    ASSERT_FALSE(reference) << reference->repository;
    // A refusal has to come with a message, but its wording is left open here.
    EXPECT_FALSE(reference.error().empty());
    return;
  }
  ASSERT_TRUE(reference) << reference.error();
  // The four parts are checked in every accepted row, so a part that ends up in the wrong field
  // shows even when the row is about another one.
  EXPECT_EQ(reference->repository, c.repository);
  EXPECT_EQ(reference->revision, c.revision);
  EXPECT_EQ(reference->quantization, c.quantization);
  EXPECT_EQ(reference->file, c.file);
}

// Percent escapes are decoded before the path is checked: "a%20b" becomes "a b", while
// "..%2F..%2Fevil.gguf" becomes "../../evil.gguf" and is refused, as are a decoded backslash and a
// NUL. The doubled slash in "main//etc/x.gguf" is dropped, which leaves the relative path
// "etc/x.gguf". A quantization is returned in upper case, and a word after the colon that is not
// one, such as "latest", refuses the whole text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelReferenceTest,
    ::testing::Values(
        ReferenceCase{"repository", "bartowski/Qwen2.5-7B-Instruct-GGUF",
                      "bartowski/Qwen2.5-7B-Instruct-GGUF"},
        ReferenceCase{"blanks_around", "  owner/repo \n", "owner/repo"},
        ReferenceCase{"with_quantization", "owner/repo:q4_k_m", "owner/repo", "main", "Q4_K_M"},
        ReferenceCase{
            "resolve_address",
            "https://huggingface.co/owner/repo/resolve/main/model-Q8_0.gguf?download=true",
            "owner/repo", "main", "", "model-Q8_0.gguf"},
        ReferenceCase{"mirror_address_with_folder",
                      "https://mirror.example/owner/repo/resolve/v1.0/Q4/a%20b-Q4_0.gguf",
                      "owner/repo", "v1.0", "", "Q4/a b-Q4_0.gguf"},
        ReferenceCase{"blob_address", "https://huggingface.co/o/r/blob/main/x.gguf", "o/r", "main",
                      "", "x.gguf"},
        ReferenceCase{"repository_page", "https://huggingface.co/owner/repo", "owner/repo"},
        ReferenceCase{"tree_page", "https://huggingface.co/owner/repo/tree/dev", "owner/repo",
                      "dev"},
        ReferenceCase{"empty", "   ", ""}, ReferenceCase{"one_name", "repo", ""},
        ReferenceCase{"three_names", "a/b/c", ""}, ReferenceCase{"dot_dot_owner", "../repo", ""},
        ReferenceCase{"bad_characters", "owner/re po", ""},
        ReferenceCase{"not_a_quantization", "owner/repo:latest", ""},
        ReferenceCase{"traversal_in_file",
                      "https://huggingface.co/o/r/resolve/main/..%2F..%2Fevil.gguf", ""},
        ReferenceCase{"absolute_file", "https://huggingface.co/o/r/resolve/main//etc/x.gguf", "o/r",
                      "main", "", "etc/x.gguf"},
        ReferenceCase{"backslash_in_file", "https://huggingface.co/o/r/resolve/main/a%5Cb.gguf",
                      ""},
        ReferenceCase{"nul_in_file", "https://huggingface.co/o/r/resolve/main/a%00.gguf", ""},
        ReferenceCase{"not_gguf", "https://huggingface.co/o/r/resolve/main/config.json", ""},
        ReferenceCase{"bad_revision", "https://huggingface.co/o/r/resolve/..%2F/x.gguf", ""},
        ReferenceCase{"unknown_kind", "https://huggingface.co/o/r/discussions/1", ""},
        ReferenceCase{"other_scheme", "ftp://huggingface.co/o/r", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvoro
