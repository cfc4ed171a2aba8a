/*
 * Checks that read_choice_line takes the slot count and the context per slot from the server's
 * initializing line, and that backend_detail adds them to its JSON. The two numbers are read as a
 * pair: if either is missing or invalid, both stay unset.
 */
#include "core/diagnosis/server_choices.h"

#include <gtest/gtest.h>

#include "core/diagnosis/gpu_report.h"

namespace zelvoro {
namespace {

struct ChoiceCase {
  const char* line;
  std::optional<int> slots;
  std::optional<int> context;
};

class ServerChoicesTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ServerChoicesTest, ReadsTheSlotsAndTheirContextFromTheInitializingLine) {
  // Starts with both values unset, so a line that is refused must leave them that way.
  ServerChoices choices;
  read_choice_line(GetParam().line, choices);
  EXPECT_EQ(choices.slots, GetParam().slots);
  EXPECT_EQ(choices.context_per_slot, GetParam().context);
}

// A valid slot count is not kept alone: "n_slots = 4" without a context, or with a context of -1,
// gives nothing. An n_ctx_slot on another kind of line does not count either.
INSTANTIATE_TEST_SUITE_P(
    Lines, ServerChoicesTest,
    ::testing::Values(
        ChoiceCase{"0.01.563.032 I srv    load_model: initializing, n_slots = 4, n_ctx_slot = "
                   "2048, kv_unified = 'true'",
                   4, 2048},
        ChoiceCase{"load_model: initializing, n_slots = 1, n_ctx_slot = 131072", 1, 131072},
        ChoiceCase{"load_model: initializing, n_slots = 4", std::nullopt, std::nullopt},
        ChoiceCase{"load_model: initializing, n_slots = x, n_ctx_slot = 2048", std::nullopt,
                   std::nullopt},
        ChoiceCase{"load_model: initializing, n_slots = 4, n_ctx_slot = -1", std::nullopt,
                   std::nullopt},
        ChoiceCase{"slot init: id 0 | n_ctx_slot = 2048", std::nullopt, std::nullopt},
        ChoiceCase{"", std::nullopt, std::nullopt}));

TEST(BackendDetailTest, CarriesWhatTheServerChoseWhereItSaid) {
  EXPECT_EQ(backend_detail("cpu", {}, {4, 2048}),
            (nlohmann::json{{"backend", "cpu"}, {"slots", 4}, {"context_per_slot", 2048}}));
  // Unset choices leave no keys behind, so the result equals the one for a back end nobody
  // reported on.
  EXPECT_EQ(backend_detail("cpu", {}, {}), (nlohmann::json{{"backend", "cpu"}}));
}

}  // namespace
}  // namespace zelvoro
