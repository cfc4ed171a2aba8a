/*
 * Checks how a quantization is read out of a model's file name and which names count as float
 * types. quantization_from_name gets a table of real-looking names and gives back the type in
 * upper case, or nothing when no word of the name is one. is_float_type is tested on its own with
 * bare type names.
 */
#include "core/hub/quantization_name.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

struct NameCase {
  const char* name;
  const char* file;
  // An empty text is the marker for "no result", so a row cannot expect an empty name to be found.
  const char* quantization;  // empty: none
};

class QuantizationNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(QuantizationNameTest, ReadsThePublishersName) {
  auto found = quantization_from_name(GetParam().file);
  if (std::string(GetParam().quantization).empty()) {
    // The found value is streamed to show what was mistaken for a type; it is read on failure
    // alone, when there is one.
    EXPECT_FALSE(found) << *found;
  } else {
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, GetParam().quantization);
  }
}

// The search favours the end of the name: "Q8_0-distill-Q4_0" gives Q4_0, and a part suffix such
// as "-00001-of-00003" is passed over first. A whole word has to fit the pattern, so "Qwen2", the
// bare "IQ4" and "Q4_K_M_X_Y" give nothing. The "UD-" prefix is kept as part of the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuantizationNameTest,
    ::testing::Values(NameCase{"k_quant", "Llama-3.2-1B-Instruct-Q4_K_M.gguf", "Q4_K_M"},
                      NameCase{"lower_case", "qwen2.5-7b-instruct-q5_k_s.gguf", "Q5_K_S"},
                      NameCase{"dotted", "mistral-7b-instruct-v0.2.Q8_0.gguf", "Q8_0"},
                      NameCase{"importance", "Meta-Llama-3-70B-IQ2_XXS.gguf", "IQ2_XXS"},
                      NameCase{"iq4_nl", "model-IQ4_NL.gguf", "IQ4_NL"},
                      NameCase{"split_part", "qwen-72b-Q4_K_M-00001-of-00003.gguf", "Q4_K_M"},
                      NameCase{"in_folder", "Q6_K/model-Q6_K-00002-of-00002.gguf", "Q6_K"},
                      NameCase{"float", "gemma-2b-F16.gguf", "F16"},
                      NameCase{"bfloat", "gemma-2b-bf16.gguf", "BF16"},
                      NameCase{"unsloth_dynamic", "gemma-3-4b-it-UD-Q4_K_XL.gguf", "UD-Q4_K_XL"},
                      NameCase{"ternary", "bitnet-TQ1_0.gguf", "TQ1_0"},
                      NameCase{"mxfp4", "gpt-oss-20b-MXFP4.gguf", "MXFP4"},
                      NameCase{"last_word_wins", "Q8_0-distill-Q4_0.gguf", "Q4_0"},
                      NameCase{"mmproj", "mmproj-model-f16.gguf", "F16"},
                      NameCase{"model_name_is_not_a_type", "Qwen2-7B.gguf", ""},
                      NameCase{"no_type", "tiny-random-llama.gguf", ""},
                      NameCase{"iq_without_kind", "model-IQ4.gguf", ""},
                      NameCase{"too_many_parts", "model-Q4_K_M_X_Y.gguf", ""},
                      NameCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Case does not matter, as "bf16" shows. MXFP4 has "FP" in its name but is a quantised type, and
// an empty name is no type at all.
TEST(FloatTypeTest, OnlyUnquantisedTypes) {
  EXPECT_TRUE(is_float_type("F16"));
  EXPECT_TRUE(is_float_type("bf16"));
  EXPECT_TRUE(is_float_type("F32"));
  EXPECT_FALSE(is_float_type("Q8_0"));
  EXPECT_FALSE(is_float_type("MXFP4"));
  EXPECT_FALSE(is_float_type(""));
}

}  // namespace
}  // namespace zelvoro
