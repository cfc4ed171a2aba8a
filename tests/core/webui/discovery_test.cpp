#include "core/webui/discovery.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/webui/http_answer.h"

namespace zelvoro::webui {
namespace {

TEST(DiscoveryBodyTest, KeysInOrderWithTheKeyOnlyWhenConfigured) {
  ServerDiscovery discovery{
      "running", "http://127.0.0.1:58088", std::nullopt, "tiny-random-llama.gguf", 0.1, 0.7, 1.05};
  EXPECT_EQ(discovery_body(discovery),
            R"({"status":"running","api_base":"http://127.0.0.1:58088",)"
            R"("model":"tiny-random-llama.gguf","temperature":0.1,"top_p":0.7,)"
            R"("repeat_penalty":1.05,"serve_mode":"single"})");
  discovery.api_key = "sk-\"quoted\"";
  EXPECT_EQ(discovery_body(discovery),
            R"({"status":"running","api_base":"http://127.0.0.1:58088",)"
            R"("api_key":"sk-\"quoted\"","model":"tiny-random-llama.gguf","temperature":0.1,)"
            R"("top_p":0.7,"repeat_penalty":1.05,"serve_mode":"single"})");
}

TEST(DiscoveryBodyTest, TextThatIsNotUtf8IsReplacedAndNumbersThatJsonCannotHoldAreNull) {
  ServerDiscovery discovery{"stopped",
                            "http://127.0.0.1:58088",
                            std::nullopt,
                            "m\xff.gguf",
                            std::numeric_limits<double>::quiet_NaN(),
                            0.5,
                            1};
  EXPECT_EQ(discovery_body(discovery),
            "{\"status\":\"stopped\",\"api_base\":\"http://127.0.0.1:58088\","
            "\"model\":\"m\xEF\xBF\xBD.gguf\",\"temperature\":null,\"top_p\":0.5,"
            "\"repeat_penalty\":1.0,\"serve_mode\":\"single\"}");
}

TEST(DiscoveryAnswerTest, HeadIsPrivateJsonThatNoCacheKeeps) {
  EXPECT_EQ(discovery_answer_head(42),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 42\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace zelvoro::webui
