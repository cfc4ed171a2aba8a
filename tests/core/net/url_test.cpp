/*
 * Checks the text work on web addresses: the origin of a server, the target of a redirect, percent
 * encoding, and the host shown in messages. The functions are called on plain strings and nothing
 * touches the network. The first two are driven by tables, in which each row is a test of its own.
 */
#include "core/net/url.h"

#include <gtest/gtest.h>

namespace zelvoro::net {
namespace {

struct OriginCase {
  const char* name;
  const char* url;
  const char* origin;
};

class UrlOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(UrlOriginTest, NamesTheServer) { EXPECT_EQ(url_origin(GetParam().url), GetParam().origin); }

// Different spellings of one server must give the same origin. Scheme and host come out in small
// letters, the default port is written out (443 or 80), and 08080 becomes 8080. User name,
// password, path and query are dropped. An at sign after the first slash belongs to the path, so
// hub.example stays the host there.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlOriginTest,
    ::testing::Values(
        OriginCase{"https_default_port", "https://Hub.Example/a/b", "https://hub.example:443"},
        OriginCase{"explicit_default_port", "https://hub.example:443", "https://hub.example:443"},
        OriginCase{"http_default_port", "http://hub.example?x", "http://hub.example:80"},
        OriginCase{"other_port", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
        OriginCase{"leading_zero_port", "http://127.0.0.1:08080/x", "http://127.0.0.1:8080"},
        OriginCase{"credentials_dropped", "https://user:pw@hub.example/x",
                   "https://hub.example:443"},
        OriginCase{"at_sign_in_path", "https://hub.example/a@evil.example",
                   "https://hub.example:443"},
        OriginCase{"ipv6", "http://[::1]:9000/x", "http://[::1]:9000"},
        OriginCase{"ipv6_default", "http://[::1]/x", "http://[::1]:80"},
        OriginCase{"other_scheme", "ftp://hub.example/x", ""},
        OriginCase{"no_host", "https:///x", ""},
        OriginCase{"bad_port", "https://hub.example:44a3/", ""},
        OriginCase{"not_an_address", "hub.example/x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct LocationCase {
  const char* name;
  const char* base;
  const char* location;
  const char* resolved;  // empty: refused
};

class ResolveLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ResolveLocationTest, FollowsOnlyWebAddresses) {
  auto resolved = resolve_location(GetParam().base, GetParam().location);
  if (std::string(GetParam().resolved).empty()) {
    // The message reads the value only when the check fails, which is just when there is one.
    EXPECT_FALSE(resolved) << *resolved;
  } else {
    // Must be an ASSERT, as the next line reads the value.
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, GetParam().resolved);
  }
}

// A relative location replaces what follows the last slash of the base path. For ../../x on
// /a/b/c, dropping c leaves /a/b/, two steps up lead to the root, and the result is /x. Steps
// above the root stay at the root. A location that starts with two slashes takes over the scheme
// of the base, and one with only a query keeps the path and replaces the old query.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveLocationTest,
    ::testing::Values(
        LocationCase{"absolute", "https://hub.example/a/b", "https://cdn.example/x?sig=1",
                     "https://cdn.example/x?sig=1"},
        LocationCase{"scheme_relative", "https://hub.example/a", "//cdn.example/x",
                     "https://cdn.example/x"},
        LocationCase{"absolute_path", "http://127.0.0.1:5/a/b?q", "/c/d?e=f",
                     "http://127.0.0.1:5/c/d?e=f"},
        LocationCase{"relative_path", "http://h.example/a/b/c", "d/e", "http://h.example/a/b/d/e"},
        LocationCase{"dot_segments", "http://h.example/a/b/c", "../../x", "http://h.example/x"},
        LocationCase{"dot_segments_above_root", "http://h.example/a", "/../../etc/passwd",
                     "http://h.example/etc/passwd"},
        LocationCase{"query_only", "http://h.example/a/b?old", "?new", "http://h.example/a/b?new"},
        LocationCase{"file_scheme", "https://hub.example/a", "file:///etc/passwd", ""},
        LocationCase{"ftp_scheme", "https://hub.example/a", "ftp://hub.example/a", ""},
        LocationCase{"javascript", "https://hub.example/a", "javascript:alert(1)", ""},
        LocationCase{"empty", "https://hub.example/a", "", ""},
        LocationCase{"blank_inside", "https://hub.example/a", "/a b", ""},
        LocationCase{"line_break", "https://hub.example/a", "/a\r\nX-Evil: 1", ""},
        LocationCase{"no_host", "https://hub.example/a", "https:///x", ""},
        LocationCase{"port_not_a_number", "https://hub.example/a", "https://h\"x:hub.example/y",
                     ""},
        LocationCase{"scheme_relative_port_not_a_number", "https://hub.example/a",
                     "//cdn.example:8o/x", ""},
        LocationCase{"base_not_web", "file:///a", "/b", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PercentEncodeTest, KeepsOnlyUnreservedCharacters) {
  // Encoding works on the UTF-8 bytes, not on characters: the first Chinese character becomes the
  // three groups %E4%B8%AD. The hex digits are capitals, and a blank becomes %20, not a plus sign.
  EXPECT_EQ(percent_encode("Qwen2.5 7B/中文&x=1"), "Qwen2.5%207B%2F%E4%B8%AD%E6%96%87%26x%3D1");
  // With true as second argument slashes stay, so a path keeps its folders; without it they become
  // %2F.
  EXPECT_EQ(percent_encode("dir/a b.gguf", true), "dir/a%20b.gguf");
  EXPECT_EQ(percent_encode("~-._"), "~-._");
}

TEST(UrlHostTest, ForMessages) {
  EXPECT_EQ(url_host("https://user@hub.example:8443/x"), "hub.example");
  // The brackets of an IPv6 address stay, and its inner colons are not taken for the start of a
  // port.
  EXPECT_EQ(url_host("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(url_host("ftp://x/"), "");
}

}  // namespace
}  // namespace zelvoro::net
