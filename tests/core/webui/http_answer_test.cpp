/*
 * Checks the two things a file answer's head is built from: the content type, chosen by the ending
 * of the file name, and the head text, which takes that type and a length as they are given. The
 * types are driven by a table with one test per row, the head by a single exact comparison.
 */
#include "core/webui/http_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvoro::webui {
namespace {

struct TypeCase {
  const char* name;
  const char* type;
};

class ContentTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeTest, FollowsTheExactEnding) {
  EXPECT_EQ(content_type_for(GetParam().name), GetParam().type) << GetParam().name;
}

// The ending is compared with its case, so logo.PNG falls back to application/octet-stream. Only
// what follows the last dot counts: app.js.map is no script, and neither is app.js?v=2, whose
// query is still part of the name.
INSTANTIATE_TEST_SUITE_P(
    Names, ContentTypeTest,
    ::testing::Values(
        TypeCase{"index.html", "text/html; charset=utf-8"},
        TypeCase{"old.htm", "text/html; charset=utf-8"},
        TypeCase{"a/site.css", "text/css; charset=utf-8"},
        TypeCase{"app.js", "application/javascript; charset=utf-8"},
        TypeCase{"logo.png", "image/png"}, TypeCase{"photo.jpg", "image/jpeg"},
        TypeCase{"photo.jpeg", "image/jpeg"}, TypeCase{"icon.svg", "image/svg+xml"},
        TypeCase{"favicon.ico", "image/x-icon"}, TypeCase{"data.json", "application/json"},
        TypeCase{"worker.mjs", "application/javascript; charset=utf-8"},
        TypeCase{"fonts/KaTeX_Main-Regular.woff2", "font/woff2"}, TypeCase{"old.woff", "font/woff"},
        TypeCase{"logo.PNG", "application/octet-stream"},
        TypeCase{"index.HTML", "application/octet-stream"},
        TypeCase{"app.js.map", "application/octet-stream"},
        TypeCase{"app.js?v=2", "application/octet-stream"},
        TypeCase{"README", "application/octet-stream"}, TypeCase{"", "application/octet-stream"}));

// Comparing the whole head also proves what is absent: an added Access-Control-Allow-Origin line
// would break the equality.
TEST(HttpAnswerTest, FoundHeadCarriesTypeAndLengthAndNoCrossOriginHeader) {
  EXPECT_EQ(found_answer_head("image/png", 1234),
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1234\r\n"
            "Connection: close\r\n\r\n");
}

}  // namespace
}  // namespace zelvoro::webui
