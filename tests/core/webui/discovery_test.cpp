/*
 * Pins the discovery answer byte for byte, so a change in key order, spacing or number format
 * shows up as a failure. One part turns a filled ServerDiscovery into its JSON body; the other
 * builds the HTTP head alone from a body length. The two are checked apart and share no state.
 */
#include "core/webui/discovery.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/webui/http_answer.h"

namespace zelvoro::webui {
namespace {

TEST(DiscoveryBodyTest, KeysInOrderWithTheKeyAndTheTokenOnlyWhenThereAreAny) {
  // The fields are filled by position: the first std::nullopt is api_key, the last store_token.
  // While both are empty their keys are left out, not written as null, and "store":false is what
  // tells a reader that there is no token.
  ServerDiscovery discovery{"running",    "http://127.0.0.1:58088",
                            std::nullopt, "tiny-random-llama.gguf",
                            0.1,          0.7,
                            1.05,         false,
                            std::nullopt};
  EXPECT_EQ(discovery_body(discovery),
            R"({"status":"running","api_base":"http://127.0.0.1:58088",)"
            R"("model":"tiny-random-llama.gguf","temperature":0.1,"top_p":0.7,)"
            R"("repeat_penalty":1.05,"serve_mode":"single","vision":false,"store":false})");
  // The quotes inside the key have to come out escaped, or they would end the JSON string early.
  discovery.api_key = "sk-\"quoted\"";
  discovery.vision = true;
  discovery.store_token = "0123abcd";
  EXPECT_EQ(discovery_body(discovery),
            R"({"status":"running","api_base":"http://127.0.0.1:58088",)"
            R"("api_key":"sk-\"quoted\"","model":"tiny-random-llama.gguf","temperature":0.1,)"
            R"("top_p":0.7,"repeat_penalty":1.05,"serve_mode":"single","vision":true,"store":true,)"
            R"("store_token":"0123abcd"})");
}

TEST(DiscoveryBodyTest, TextThatIsNotUtf8IsReplacedAndNumbersThatJsonCannotHoldAreNull) {
  // The lone byte FF becomes U+FFFD, which is EF BF BD in UTF-8. NaN has no JSON form and turns
  // into null, and the whole number 1 is still written as 1.0.
  ServerDiscovery discovery{"stopped",
                            "http://127.0.0.1:58088",
                            std::nullopt,
                            "m\xff.gguf",
                            std::numeric_limits<double>::quiet_NaN(),
                            0.5,
                            1,
                            false,
                            std::nullopt};
  EXPECT_EQ(discovery_body(discovery),
            "{\"status\":\"stopped\",\"api_base\":\"http://127.0.0.1:58088\","
            "\"model\":\"m\xEF\xBF\xBD.gguf\",\"temperature\":null,\"top_p\":0.5,"
            "\"repeat_penalty\":1.0,\"serve_mode\":\"single\",\"vision\":false,\"store\":false}");
}

TEST(DiscoveryAnswerTest, HeadIsPrivateJsonThatNoCacheKeeps) {
  EXPECT_EQ(discovery_answer_head(42),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 42\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n");
}

}  // namespace
}  // namespace zelvoro::webui
