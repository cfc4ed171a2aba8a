/*
 * Checks the conversion between ServerConfig and the JSON text of config.json in both directions.
 * parse_config_text is fed a table of texts, and each must give either one exact record or an
 * error that names the problem. format_config_text is held to the default text byte for byte, and
 * its output goes back through the parser to show that strings and floats survive. config_to_json
 * and config_from_json get the same round trip, with key order, float digits and unset settings
 * compared. The work is on strings in memory, with no file read or written.
 */
#include "core/config/server_config_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>

#include "core/config/default_config_text.h"

namespace zelvoro {
namespace {

using testing::default_text_with;
using testing::kDefaultConfigText;
using testing::kTwelveKeyConfigText;
using testing::replaced;

// Builds an expected record as the defaults plus a change, so a row shows only the fields it is
// about and doesn't repeat the rest.
ServerConfig defaults_with(const std::function<void(ServerConfig&)>& change) {
  ServerConfig config;
  change(config);
  return config;
}

struct ParseCase {
  const char* name;
  std::string text;
  ServerConfig expected;   // when error_part is empty
  // When this is empty the text must parse. Otherwise the parse must fail and `expected` is
  // ignored, which is why those rows leave it as {}. A piece is enough, because the full message
  // may also carry a position or the value found.
  std::string error_part;  // a piece the error text must contain
};

class ParseConfigTextTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseConfigTextTest, AcceptsOrNamesTheProblem) {
  const auto& row = GetParam();
  auto parsed = parse_config_text(row.text);
  if (row.error_part.empty()) {
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, row.expected);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find(row.error_part), std::string::npos) << parsed.error();
  }
}

// An array has no keys, so position alone decides the field, in the order of the record from
// model_path to backend. In this raw string the two backslashes are JSON's escape for one.
const std::string kTwelveValues =
    R"(["m.gguf", "C:\\llama", "127.0.0.1", 8192, 256, 0, 0.5, 0.9, 1.1, 8080, 12, "cpu"])";

INSTANTIATE_TEST_SUITE_P(
    Rows, ParseConfigTextTest,
    ::testing::Values(
        ParseCase{"defaults", kDefaultConfigText, ServerConfig{}, ""},
        ParseCase{"white_space_around", " \r\n\t" + kDefaultConfigText + "\n\n ", ServerConfig{},
                  ""},
        ParseCase{"keys_in_any_order_compact",
                  R"({"backend":"cpu","cpu_threads":2,"api_port":1,"repeat_penalty":1,)"
                  R"("top_p":1,"temperature":2,"gpu_layers":0,"batch_size":1,)"
                  R"("context_size":1,"host":"h","llama_path":"l","model_path":"m"})",
                  ServerConfig{"m", "l", "h", 1, 1, 0, 2.0f, 1.0f, 1.0f, 1, 2, "cpu", ""}, ""},
        ParseCase{"unknown_key_skipped",
                  default_text_with("{", R"({ "notes": {"a": [1, 2]}, "old": null,)"),
                  ServerConfig{}, ""},
        ParseCase{"integer_temperature", default_text_with("0.1", "1"),
                  defaults_with([](auto& c) { c.temperature = 1.0f; }), ""},
        ParseCase{"float_in_exponent_form", default_text_with("0.7", "7e-1"), ServerConfig{}, ""},
        ParseCase{"largest_values",
                  replaced(default_text_with("\"context_size\": 0", "\"context_size\": 4294967295"),
                           "58088", "65535"),
                  defaults_with([](auto& c) {
                    // This is 2^32 - 1, the largest value an unsigned 32-bit field holds. One more
                    // is refused, as the cpu_threads row with 4294967296 shows.
                    c.context_size = 4294967295u;
                    c.api_port = 65535;
                  }),
                  ""},
        ParseCase{"backend_upper_case", default_text_with("\"vulkan\"", "\"CPU\""),
                  defaults_with([](auto& c) { c.backend = "CPU"; }), ""},
        ParseCase{"backend_empty", default_text_with("\"vulkan\"", "\"\""),
                  defaults_with([](auto& c) { c.backend = ""; }), ""},
        ParseCase{
            "backslashes_and_chinese",
            default_text_with(R"("model_path": "")", R"("model_path": "D:\\模型\\q4 \"x\".gguf")"),
            defaults_with([](auto& c) { c.model_path = "D:\\模型\\q4 \"x\".gguf"; }), ""},
        ParseCase{"array_of_twelve", kTwelveValues,
                  ServerConfig{"m.gguf", "C:\\llama", "127.0.0.1", 8192, 256, 0, 0.5f, 0.9f, 1.1f,
                               8080, 12, "cpu", ""},
                  ""},
        ParseCase{"array_of_thirteen_with_a_key",
                  R"(["", "", "h", 1, 1, 1, 1, 1, 1, 1, 1, "cpu", "k-1"])",
                  ServerConfig{"", "", "h", 1, 1, 1, 1.0f, 1.0f, 1.0f, 1, 1, "cpu", "k-1"}, ""},
        ParseCase{
            "array_of_fifteen",
            R"(["", "", "h", 1, 1, 1, 1, 1, 1, 1, 1, "cpu", "k-1", true, false])",
            ServerConfig{"", "", "h", 1, 1, 1, 1.0f, 1.0f, 1.0f, 1, 1, "cpu", "k-1", true, false},
            ""},
        ParseCase{"array_of_eleven",
                  R"(["", "", "h", 1, 1, 1, 1, 1, 1, 1, 1])",
                  {},
                  "array of 12 to 18 values, found 11"},
        ParseCase{
            "array_of_nineteen",
            R"(["", "", "h", 1, 1, 1, 1, 1, 1, 1, 1, "", "", true, true, "single", 0, {}, 1])",
            {},
            "array of 12 to 18 values, found 19"},
        ParseCase{"array_of_eighteen",
                  R"(["", "", "h", 1, 1, -1, 1, 1, 1, 1, 1, "", "", true, true, "library", 2, {}])",
                  ServerConfig{"",
                               "",
                               "h",
                               1,
                               1,
                               -1,
                               1.0f,
                               1.0f,
                               1.0f,
                               1,
                               1,
                               "",
                               "",
                               true,
                               true,
                               "library",
                               2,
                               {}},
                  ""},
        ParseCase{"file_from_before_the_later_keys", kTwelveKeyConfigText, ServerConfig{}, ""},
        ParseCase{"api_key_kept_as_written",
                  default_text_with(R"("api_key": "")", R"("api_key": "sk-Zel_voro.42")"),
                  defaults_with([](auto& c) { c.api_key = "sk-Zel_voro.42"; }), ""},
        ParseCase{"api_key_as_number",
                  default_text_with(R"("api_key": "")", R"("api_key": 42)"),
                  {},
                  "`api_key`"},
        ParseCase{"api_key_null",
                  default_text_with(R"("api_key": "")", R"("api_key": null)"),
                  {},
                  "`api_key`"},
        ParseCase{"one_desktop_setting_given",
                  replaced(kTwelveKeyConfigText, "{", R"({ "start_server_on_launch": true,)"),
                  defaults_with([](auto& c) { c.start_server_on_launch = true; }), ""},
        ParseCase{"desktop_setting_as_number",
                  default_text_with("\"start_with_session\": false", "\"start_with_session\": 1"),
                  {},
                  "`start_with_session`: expected true or false, found number 1"},
        ParseCase{"array_with_wrong_type",
                  R"(["", "", "h", 1, 1, 1, 1, 1, 1, "1", 1, ""])",
                  {},
                  "`api_port`"},
        ParseCase{"missing_backend",
                  default_text_with(",\n  \"backend\": \"vulkan\"", ""),
                  {},
                  "missing key `backend`"},
        ParseCase{"missing_model_path",
                  default_text_with("\"model_path\": \"\",", ""),
                  {},
                  "missing key `model_path`"},
        ParseCase{"duplicate_key",
                  default_text_with("{", R"({ "host": "1.2.3.4",)"),
                  {},
                  "duplicate key `host`"},
        ParseCase{"api_port_70000", default_text_with("58088", "70000"), {}, "`api_port`"},
        ParseCase{"context_size_negative",
                  default_text_with("\"context_size\": 0", "\"context_size\": -1"),
                  {},
                  "`context_size`"},
        ParseCase{"batch_size_fraction", default_text_with("512", "512.5"), {}, "`batch_size`"},
        ParseCase{"gpu_layers_written_as_float",
                  default_text_with("\"gpu_layers\": -1", "\"gpu_layers\": 99.0"),
                  {},
                  "`gpu_layers`"},
        ParseCase{"gpu_layers_a_number_of_layers",
                  default_text_with("\"gpu_layers\": -1", "\"gpu_layers\": 99"),
                  defaults_with([](auto& c) { c.gpu_layers = 99; }), ""},
        ParseCase{"gpu_layers_below_32_bits",
                  default_text_with("\"gpu_layers\": -1", "\"gpu_layers\": -2147483649"),
                  {},
                  "`gpu_layers`: expected a 32-bit integer"},
        ParseCase{"gpu_layers_above_32_bits",
                  default_text_with("\"gpu_layers\": -1", "\"gpu_layers\": 2147483648"),
                  {},
                  "`gpu_layers`: expected a 32-bit integer"},
        ParseCase{"library_mode",
                  default_text_with("\"serve_mode\": \"single\"", "\"serve_mode\": \"library\""),
                  defaults_with([](auto& c) { c.serve_mode = "library"; }), ""},
        ParseCase{"model_settings",
                  default_text_with(
                      "\"model_settings\": {}",
                      R"("model_settings": {"tiny": {"context_size": 2048, "gpu_layers": -1},)"
                      R"( "模型": {"gpu_layers": 7, "note": "kept out"}, "empty": {}})"),
                  defaults_with([](auto& c) {
                    // An explicit -1 is stored as a value, which is not the same as leaving
                    // gpu_layers out.
                    c.model_settings["tiny"] = {.context_size = 2048u, .gpu_layers = -1};
                    // The entry has no context_size, so std::nullopt is expected and not 0. Its
                    // unknown `note` is dropped, as unknown keys are at the top level.
                    c.model_settings["模型"] = {.context_size = std::nullopt, .gpu_layers = 7};
                    // An entry without settings still counts: its key must be in the map, or the
                    // records differ.
                    c.model_settings["empty"] = {};
                  }),
                  ""},
        ParseCase{"model_settings_not_an_object",
                  default_text_with("\"model_settings\": {}", "\"model_settings\": []"),
                  {},
                  "`model_settings`: expected an object"},
        ParseCase{"model_settings_entry_not_an_object",
                  default_text_with("\"model_settings\": {}", R"("model_settings": {"a": 1})"),
                  {},
                  "`model_settings.a`: expected an object"},
        ParseCase{"model_settings_context_negative",
                  default_text_with("\"model_settings\": {}",
                                    R"("model_settings": {"a": {"context_size": -1}})"),
                  {},
                  "`model_settings.a.context_size`"},
        ParseCase{"cpu_threads_above_32_bits",
                  default_text_with(": 4,", ": 4294967296,"),
                  {},
                  "`cpu_threads`"},
        ParseCase{
            "integer_beyond_64_bits",
            default_text_with("\"context_size\": 0", "\"context_size\": 18446744073709551616"),
            {},
            "`context_size`"},
        ParseCase{"temperature_as_text", default_text_with("0.1", "\"0.1\""), {}, "`temperature`"},
        ParseCase{"temperature_beyond_float_range",
                  default_text_with("0.1", "1e39"),
                  {},
                  "`temperature`"},
        ParseCase{"host_as_number", default_text_with("\"0.0.0.0\"", "0"), {}, "`host`"},
        ParseCase{"backend_null", default_text_with("\"vulkan\"", "null"), {}, "`backend`"},
        ParseCase{"trailing_garbage", kDefaultConfigText + "\nx", {}, "line 21, column 1"},
        ParseCase{"second_document", kDefaultConfigText + "{}", {}, "expected end of input"},
        ParseCase{"cut_short", kDefaultConfigText.substr(0, 40), {}, "line 3"},
        ParseCase{"empty", "", {}, "line 1, column 1"},
        ParseCase{"not_an_object", "\"vulkan\"", {}, "expected a configuration object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatConfigTextTest, DefaultsGiveTheDefaultFileByteForByte) {
  auto text = format_config_text(ServerConfig{});
  ASSERT_TRUE(text) << text.error();
  // Guards the layout as well as the values: key order, the two-space indent, and no newline after
  // the last brace.
  EXPECT_EQ(*text, kDefaultConfigText);
}

TEST(FormatConfigTextTest, TextsAreEscapedOnceAndReadBackUnchanged) {
  ServerConfig config;
  config.model_path = "C:\\Users\\张三\\models\\a b.gguf";
  config.llama_path = "quote \" slash / tab \t newline \n bell \x07";
  auto text = format_config_text(config);
  ASSERT_TRUE(text) << text.error();
  // A raw string shows the text as it stands in the file: each backslash doubled exactly once, and
  // the Chinese characters kept as they are.
  EXPECT_NE(text->find(R"("model_path": "C:\\Users\\张三\\models\\a b.gguf",)"), std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("llama_path": "quote \" slash / tab \t newline \n bell \u0007",)"),
            std::string::npos)
      << *text;
  EXPECT_EQ(parse_config_text(*text).value(), config);
}

struct FloatCase {
  const char* name;
  float value;
  // The number as it must stand in the file, in the fewest digits that still read back as the same
  // float.
  std::string text;
};

class FloatTextTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatTextTest, WrittenShortestAndReadBackBitForBit) {
  const auto& row = GetParam();
  ServerConfig config;
  config.temperature = row.value;
  auto text = format_config_text(config);
  ASSERT_TRUE(text) << text.error();
  // The comma and newline after the number matter: without them 0.1 would also match the start of
  // 0.10000000149011612, which is the same float written out as a double.
  EXPECT_NE(text->find("\"temperature\": " + row.text + ",\n"), std::string::npos) << *text;
  auto back = parse_config_text(*text);
  ASSERT_TRUE(back) << back.error();
  // Compared as bits, since == takes -0.0 and 0.0 as equal and would miss a lost sign.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back->temperature),
            std::bit_cast<std::uint32_t>(row.value));
}

// Integral values keep a `.0`, so 1 is written as 1.0, unless they take the exponent form, like
// 1e+20. The smallest subnormal is about 1.4e-45, but 1e-45 is already nearer to it than to any
// other float, so one digit is enough.
INSTANTIATE_TEST_SUITE_P(
    Rows, FloatTextTest,
    ::testing::Values(FloatCase{"tenth", 0.1f, "0.1"}, FloatCase{"integral_one", 1.0f, "1.0"},
                      FloatCase{"integral_large", 1e20f, "1e+20"},
                      FloatCase{"negative_zero", -0.0f, "-0.0"},
                      FloatCase{"negative", -2.5f, "-2.5"},
                      FloatCase{"largest", std::numeric_limits<float>::max(), "3.4028235e+38"},
                      FloatCase{"smallest_subnormal", std::numeric_limits<float>::denorm_min(),
                                "1e-45"},
                      FloatCase{"not_exactly_decimal", 1.05f, "1.05"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatConfigTextTest, FloatsAcrossTheWholeRangeSurviveTheFile) {
  // About 6000 finite floats spread over every exponent, positive and negative.
  for (std::uint32_t bits = 1; bits < 0x7F800000u; bits += 0x0A3D71u) {
    // 0x7F800000 is the bit pattern of infinity, so the patterns below it are finite. One exponent
    // covers 8388608 patterns and the step is 671089, so each exponent is met about 12 times.
    ServerConfig config;
    config.top_p = std::bit_cast<float>(bits);
    // The XOR changes only the low 19 bits, which lie in the mantissa, so the exponent stays the
    // same and the value stays finite. The minus sign covers the negative half of the range.
    config.repeat_penalty = -std::bit_cast<float>(bits ^ 0x0005A5A5u);
    auto back = parse_config_text(format_config_text(config).value());
    ASSERT_TRUE(back) << back.error();
    // ASSERT ends the test at the first bad pattern, where EXPECT could report thousands.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back->top_p),
              std::bit_cast<std::uint32_t>(config.top_p));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back->repeat_penalty),
              std::bit_cast<std::uint32_t>(config.repeat_penalty));
  }
}

TEST(FormatConfigTextTest, RefusesWhatTheFileCannotHold) {
  struct Row {
    const char* name;
    std::function<void(ServerConfig&)> change;
    std::string error_part;
  };
  for (const auto& row : {
           // JSON has no number for infinity or NaN, and the byte 0xFF occurs in no valid UTF-8
           // text, so none of these values has a faithful form in the file. Each error must name
           // its field.
           Row{"infinite", [](auto& c) { c.top_p = std::numeric_limits<float>::infinity(); },
               "`top_p`"},
           Row{"not_a_number",
               [](auto& c) { c.repeat_penalty = std::numeric_limits<float>::quiet_NaN(); },
               "`repeat_penalty`"},
           Row{"invalid_utf8", [](auto& c) { c.host = "\xFF"; }, "`host` is not valid UTF-8"},
       }) {
    auto text = format_config_text(defaults_with(row.change));
    // The rows share one test, so the row's name has to be printed to tell which of them was
    // accepted.
    ASSERT_FALSE(text) << row.name;
    EXPECT_NE(text.error().find(row.error_part), std::string::npos) << text.error();
  }
}

TEST(ConfigJsonTest, PageSeesShortestFloatsInRecordOrderAndTheSameRecordComesBack) {
  // The values are filled in by position, so a field added in the middle of ServerConfig shifts
  // those after it. The entry `a` sets context_size and leaves gpu_layers unset.
  ServerConfig config{"m",   "l",  "h",   1,         2, -1,
                      0.1f,  0.7f, 1.05f, 4,         5, "cpu",
                      "key", true, false, "library", 3, {{"a", {2048u, std::nullopt}}}};
  auto value = config_to_json(config);
  // Key order is part of this comparison. The unset gpu_layers is left out and not written as
  // null, and the floats appear as 0.1 or 1.05 and not in the longer digits of a widened double.
  EXPECT_EQ(value.dump(),
            R"({"model_path":"m","llama_path":"l","host":"h","context_size":1,"batch_size":2,)"
            R"("gpu_layers":-1,"temperature":0.1,"top_p":0.7,"repeat_penalty":1.05,"api_port":4,)"
            R"("cpu_threads":5,"backend":"cpu","api_key":"key","start_with_session":true,)"
            R"("start_server_on_launch":false,"serve_mode":"library","models_max":3,)"
            R"("model_settings":{"a":{"context_size":2048}}})");
  EXPECT_EQ(config_from_json(value).value(), config);
  // The file holds the same record, the settings indented as part of it.
  auto text = format_config_text(config);
  ASSERT_TRUE(text) << text.error();
  // Each nested level goes two spaces deeper, 4 for the entry and 6 for its setting, and the
  // closing braces step back the same way.
  EXPECT_NE(
      text->find(
          "  \"model_settings\": {\n    \"a\": {\n      \"context_size\": 2048\n    }\n  }\n}"),
      std::string::npos)
      << *text;
  EXPECT_EQ(parse_config_text(*text).value(), config);
}

}  // namespace
}  // namespace zelvoro
