/*
 * Checks how the router's JSON is read: the model list, single events from its stream and the
 * bodies of error answers. The input is treated as possibly malformed, so a bad list entry is
 * dropped, an event without a usable status gives nothing and a body that is no list gives an
 * error. Details such as progress and exit code are optional and do not decide whether a status is
 * accepted.
 */
#include "core/router/router_answers.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

TEST(ModelsAnswerTest, ReadsEachModelsStatusAndLeavesOutWhatIsNotOne) {
  // Four of the nine entries survive: tiny, other, loading and flag only. An empty or numeric id,
  // a missing or non-text status and a bare string each cost only their own entry, and the order
  // of the rest is kept.
  auto list = parse_models_answer(R"({"object":"list","data":[
    {"id":"tiny","status":{"value":"loaded","args":["llama-server"]}},
    {"id":"other","status":{"value":"unloaded","exit_code":139,"failed":true}},
    {"id":"loading","status":{"value":"loading","progress":{"stages":["text_model"],"current":"text_model","value":0.5}}},
    {"id":"flag only","status":{"value":"unloaded","failed":true}},
    {"id":"","status":{"value":"loaded"}},
    {"id":7,"status":{"value":"loaded"}},
    {"id":"no status"},
    "text",
    {"id":"no value","status":{"value":3}}
  ]})");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].name, "tiny");
  EXPECT_EQ((*list)[0].status, "loaded");
  EXPECT_FALSE((*list)[0].failed());
  EXPECT_TRUE((*list)[1].failed());
  EXPECT_EQ((*list)[1].exit_code, 139);
  EXPECT_EQ((*list)[2].progress, 0.5);
  EXPECT_TRUE((*list)[3].failed()) << "a failure without its exit code is still one";
}

TEST(ModelsAnswerTest, AnythingButAModelListIsAnError) {
  // Covers valid JSON of the wrong shape, JSON that is cut off and a byte that is not UTF-8. All
  // must come back as an error and not as an exception.
  for (const char* body : {"", "[]", "{}", R"({"data":{}})", "not json", "{\"data\":[", "\xff"}) {
    EXPECT_FALSE(parse_models_answer(body)) << body;
  }
}

// When gives_status is false the remaining fields are not looked at, and the rows fill them with
// empty values.
struct EventCase {
  const char* label;
  const char* data;
  bool gives_status;
  const char* status;
  std::optional<double> progress;
  std::optional<std::int64_t> exit_code;
};

class ModelEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(ModelEventTest, OnlyStateEventsOfANamedModelGiveAStatus) {
  auto status = parse_model_event(GetParam().data);
  ASSERT_EQ(status.has_value(), GetParam().gives_status);
  // An event that gives no status has passed by now, and reading through the empty optional below
  // would be undefined.
  if (!status) return;
  EXPECT_EQ(status->status, GetParam().status);
  EXPECT_EQ(status->progress, GetParam().progress);
  EXPECT_EQ(status->exit_code, GetParam().exit_code);
}

// Progress covers all stages together: halfway through the second of two is (1 + 0.5) / 2 = 0.75.
// A value of 7 is held at 1.0, and one that is no number is left out while the status is kept. The
// huge exit code is 2^64 - 1, which does not fit a signed 64-bit integer, so it is left unset as
// well.
INSTANTIATE_TEST_SUITE_P(
    Events, ModelEventTest,
    ::testing::Values(
        EventCase{"spawned", R"({"model":"a","event":"model_status","data":{"status":"loading"}})",
                  true, "loading", std::nullopt, std::nullopt},
        EventCase{
            "progress of the second of two stages",
            R"({"model":"a","event":"status_change","data":{"status":"loading","progress":{"stages":["text_model","mmproj_model"],"current":"mmproj_model","value":0.5}}})",
            true, "loading", 0.75, std::nullopt},
        EventCase{
            "progress beyond one is one",
            R"({"model":"a","event":"status_change","data":{"status":"loading","progress":{"value":7}}})",
            true, "loading", 1.0, std::nullopt},
        EventCase{
            "progress that is no number",
            R"({"model":"a","event":"status_change","data":{"status":"loading","progress":{"value":"half"}}})",
            true, "loading", std::nullopt, std::nullopt},
        EventCase{
            "crash",
            R"({"model":"a","event":"status_change","data":{"status":"unloaded","exit_code":1}})",
            true, "unloaded", std::nullopt, 1},
        EventCase{"reload of the list", R"({"model":"*","event":"models_reload"})", false, "",
                  std::nullopt, std::nullopt},
        EventCase{"download", R"({"model":"a","event":"download_progress","data":{}})", false, "",
                  std::nullopt, std::nullopt},
        EventCase{"no data", R"({"model":"a","event":"status_change"})", false, "", std::nullopt,
                  std::nullopt},
        EventCase{"no model", R"({"event":"status_change","data":{"status":"loaded"}})", false, "",
                  std::nullopt, std::nullopt},
        EventCase{"not json", "data", false, "", std::nullopt, std::nullopt},
        EventCase{"array", "[1,2]", false, "", std::nullopt, std::nullopt},
        EventCase{
            "huge exit code",
            R"({"model":"a","event":"status_change","data":{"status":"unloaded","exit_code":18446744073709551615}})",
            true, "unloaded", std::nullopt, std::nullopt}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(RouterErrorTextTest, IsTheRoutersMessageOrTheBodyCutShort) {
  EXPECT_EQ(router_error_text(R"({"error":{"code":404,"message":"model is not found"}})"),
            "model is not found");
  EXPECT_EQ(router_error_text("plain text"), "plain text");
  // The limit counts bytes, and a body without a JSON message is cut to the first 200.
  EXPECT_EQ(router_error_text(std::string(500, 'x')).size(), 200u);
  // Cut through a character: what remains is still text.
  std::string chinese;
  // Each character takes three bytes in UTF-8, 300 in all. Since 66 of them fill 198 bytes, a cut
  // at 200 falls inside the 67th.
  for (int i = 0; i < 100; ++i) chinese += "模";
  EXPECT_EQ(router_error_text(chinese).substr(0, 3), "模");
}

}  // namespace
}  // namespace zelvoro
