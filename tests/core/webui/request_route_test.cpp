/*
 * Checks how a request head alone decides what is answered. The first suite covers the Host check
 * by itself; the second covers the whole routing, which uses that check for paths in the private
 * folder. There the Host comes first, then a callback that tells whether the caller is the same
 * user, and only then the name and the method. Paths outside the private folder become file names
 * without any of these checks. The tests count the callback's runs, so the order is held as well
 * as the result.
 */
#include "core/webui/request_route.h"

#include <gtest/gtest.h>

#include <string>

#include "core/webui/host_check.h"

namespace zelvoro::webui {
namespace {

// The port belongs to what the Host must name: the literal 58080 in the rows below has to change
// together with this constant.
constexpr std::uint16_t kPort = 58080;

struct HostCase {
  const char* label;
  std::string head;
  bool accepted;
};

void PrintTo(const HostCase& row, std::ostream* out) { *out << row.label; }

class HostCheckTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostCheckTest, OnlyTheLoopbackNamesOfThisPortPass) {
  EXPECT_EQ(host_names_this_server(GetParam().head, kPort), GetParam().accepted);
}

// Each header in lines brings its own line end; the "\r\n" added last is the blank line that
// closes the head.
std::string with_host_lines(const std::string& lines) {
  return "GET /.zelvoro/server.json HTTP/1.1\r\n" + lines + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Heads, HostCheckTest,
    ::testing::Values(
        HostCase{"loopback_address", with_host_lines("Host: 127.0.0.1:58080\r\n"), true},
        HostCase{"localhost", with_host_lines("Host: localhost:58080\r\n"), true},
        HostCase{"localhost_any_case", with_host_lines("Host: LocalHost:58080\r\n"), true},
        HostCase{"header_name_any_case", with_host_lines("hOST: 127.0.0.1:58080\r\n"), true},
        HostCase{"blanks_around_the_value", with_host_lines("Host: \t127.0.0.1:58080 \t\r\n"),
                 true},
        HostCase{"no_blank_after_colon", with_host_lines("Host:127.0.0.1:58080\r\n"), true},
        HostCase{"among_other_headers",
                 with_host_lines("Accept: */*\r\nHost: localhost:58080\r\nX-Host: evil\r\n"), true},
        HostCase{"bare_line_feeds", "GET / HTTP/1.1\nHost: localhost:58080\n\n", true},
        HostCase{"rebinding_name", with_host_lines("Host: attacker.example:58080\r\n"), false},
        HostCase{"loopback_name_as_subdomain",
                 with_host_lines("Host: localhost.attacker.example:58080\r\n"), false},
        HostCase{"trailing_dot", with_host_lines("Host: localhost.:58080\r\n"), false},
        HostCase{"other_port", with_host_lines("Host: 127.0.0.1:58081\r\n"), false},
        HostCase{"port_with_leading_zero", with_host_lines("Host: 127.0.0.1:058080\r\n"), false},
        HostCase{"no_port", with_host_lines("Host: 127.0.0.1\r\n"), false},
        HostCase{"other_loopback_address", with_host_lines("Host: 127.0.0.2:58080\r\n"), false},
        HostCase{"ipv6_loopback", with_host_lines("Host: [::1]:58080\r\n"), false},
        HostCase{"user_info", with_host_lines("Host: evil@127.0.0.1:58080\r\n"), false},
        HostCase{"missing", with_host_lines("Accept: */*\r\n"), false},
        HostCase{"empty_value", with_host_lines("Host:\r\n"), false},
        HostCase{"two_hosts_good_first",
                 with_host_lines("Host: 127.0.0.1:58080\r\nHost: attacker.example:58080\r\n"),
                 false},
        HostCase{"two_equal_hosts",
                 with_host_lines("Host: 127.0.0.1:58080\r\nHost: 127.0.0.1:58080\r\n"), false},
        HostCase{"blank_before_colon", with_host_lines("Host : 127.0.0.1:58080\r\n"), false},
        HostCase{"folded_value", with_host_lines("Host: 127.0.0.1:58080\r\n attacker\r\n"), false},
        HostCase{"folded_other_header_is_fine",
                 with_host_lines("X-Long: a\r\n b\r\nHost: 127.0.0.1:58080\r\n"), true},
        HostCase{"host_after_the_blank_line", "GET / HTTP/1.1\r\n\r\nHost: 127.0.0.1:58080\r\n\r\n",
                 false},
        HostCase{"host_on_the_request_line", "Host: 127.0.0.1:58080\r\n\r\n", false},
        HostCase{"nul_inside", with_host_lines(std::string("Host: 127.0.0.1:58080\0\r\n", 24)),
                 false}),
    [](const auto& info) { return std::string(info.param.label); });

// same_user comes last and has a default, so only rows about another user need to spell it out.
// Pair false with a good Host: the test below takes a refusal with same_user false to be one where
// the lookup ran.
struct RouteCase {
  const char* label;
  std::string head;
  RequestRoute::Kind kind;
  std::string file_name;
  bool head_only;
  bool same_user = true;
};

void PrintTo(const RouteCase& row, std::ostream* out) { *out << row.label; }

class RequestRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RequestRouteTest, PrivatePathsAreTheServersOwnEverythingElseComesFromTheFolder) {
  int asked = 0;
  // The callback counts its runs, which shows whether the router asked at all and that it did not
  // ask twice.
  RequestRoute route = route_request(GetParam().head, kPort, [&] {
    ++asked;
    return GetParam().same_user;
  });
  // file_name is filled for kFile alone; for the private kinds the rows expect it empty, so no
  // private path is handed on as a file to open.
  EXPECT_EQ(route.kind, GetParam().kind);
  EXPECT_EQ(route.file_name, GetParam().file_name);
  EXPECT_EQ(route.head_only, GetParam().head_only);
  // The user is looked up only for a private path that passed the Host check.
  bool looked_up = route.kind == RequestRoute::Kind::kDiscovery ||
                   route.kind == RequestRoute::Kind::kMethodNotAllowed ||
                   route.kind == RequestRoute::Kind::kNotFound ||
                   (route.kind == RequestRoute::Kind::kForbidden && !GetParam().same_user);
  // A file, or a private path with a foreign Host, must leave the count at 0. A 404 or 405 counts
  // one lookup, because another user gets 403 before learning whether a private name exists.
  EXPECT_EQ(asked, looked_up ? 1 : 0);
}

// Both constants start with the line end of the request line and finish with the blank line, so a
// row puts only the method, target and version in front.
const std::string kGoodHost = "\r\nHost: 127.0.0.1:58080\r\n\r\n";
const std::string kForeignHost = "\r\nHost: attacker.example:58080\r\n\r\n";
using Kind = RequestRoute::Kind;

// Builds the common row: a GET with a good Host, whose target must reach the discovery answer. It
// serves the rows that differ only in how the path is spelt.
RouteCase discovery(const char* label, const std::string& target) {
  return {label, "GET " + target + " HTTP/1.1" + kGoodHost, Kind::kDiscovery, "", false};
}

// The path is normalised before it is compared with the private folder, otherwise
// "/.zelvoro//server.json" would be looked for as a plain file. The query is cut off for that
// comparison, slashes inside it included. A percent escape is not decoded, so "%2Ezelvoro" is an
// ordinary folder name, and ".zelvoros" shows that the folder must match as a whole part. Methods
// are compared with their case: "get" gives 405. For files neither the method nor the Host nor the
// user matters, and the name comes back in its normal form.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestRouteTest,
    ::testing::Values(
        discovery("get", "/.zelvoro/server.json"),
        RouteCase{"head", "HEAD /.zelvoro/server.json HTTP/1.1" + kGoodHost, Kind::kDiscovery, "",
                  true},
        discovery("query", "/.zelvoro/server.json?t=17"),
        // Every spelling the file system takes for the same file is the same path.
        discovery("double_slash", "/.zelvoro//server.json"),
        discovery("dot_component", "/.zelvoro/./server.json"),
        discovery("leading_dot_component", "/./.zelvoro/server.json"),
        discovery("leading_double_slash", "//.zelvoro/server.json"),
        discovery("backslash", "/.zelvoro\\server.json"),
        discovery("slash_in_the_query", "/.zelvoro/server.json?a/b"),
        RouteCase{"post", "POST /.zelvoro/server.json HTTP/1.1" + kGoodHost,
                  Kind::kMethodNotAllowed, "", false},
        RouteCase{"options", "OPTIONS /.zelvoro/server.json HTTP/1.1" + kGoodHost,
                  Kind::kMethodNotAllowed, "", false},
        RouteCase{"method_is_case_sensitive", "get /.zelvoro/server.json HTTP/1.1" + kGoodHost,
                  Kind::kMethodNotAllowed, "", false},
        RouteCase{"foreign_host", "GET /.zelvoro/server.json HTTP/1.1" + kForeignHost,
                  Kind::kForbidden, "", false},
        RouteCase{"foreign_host_wins_over_method",
                  "DELETE /.zelvoro/server.json HTTP/1.1" + kForeignHost, Kind::kForbidden, "",
                  false},
        RouteCase{"no_host", "GET /.zelvoro/server.json HTTP/1.1\r\n\r\n", Kind::kForbidden, "",
                  false},
        RouteCase{"another_user", "GET /.zelvoro/server.json HTTP/1.1" + kGoodHost,
                  Kind::kForbidden, "", false, false},
        RouteCase{"another_user_any_private_path",
                  "GET /.zelvoro/conversations/a HTTP/1.1" + kGoodHost, Kind::kForbidden, "", false,
                  false},
        RouteCase{"other_name_in_the_private_folder",
                  "GET /.zelvoro/other.json HTTP/1.1" + kGoodHost, Kind::kNotFound, "", false},
        RouteCase{"the_private_folder_itself", "GET /.zelvoro HTTP/1.1" + kGoodHost,
                  Kind::kNotFound, "", false},
        RouteCase{"longer_name", "GET /.zelvoro/server.json.bak HTTP/1.1" + kGoodHost,
                  Kind::kNotFound, "", false},
        // Windows opens the same folder by these names.
        RouteCase{"folder_in_capitals", "GET /.ZELVORO/server.json HTTP/1.1" + kGoodHost,
                  Kind::kDiscovery, "", false},
        RouteCase{"folder_with_trailing_dot", "GET /.zelvoro./server.json HTTP/1.1" + kGoodHost,
                  Kind::kDiscovery, "", false},
        RouteCase{"folder_with_stream_suffix",
                  "GET /.zelvoro::$INDEX_ALLOCATION/server.json HTTP/1.1" + kGoodHost,
                  Kind::kDiscovery, "", false},
        RouteCase{"private_names_need_the_host_whatever_they_are",
                  "GET /.zelvoro/other.json HTTP/1.1" + kForeignHost, Kind::kForbidden, "", false},
        RouteCase{"percent_encoded_is_another_name",
                  "GET /%2Ezelvoro/server.json HTTP/1.1" + kGoodHost, Kind::kFile,
                  "%2Ezelvoro/server.json", false},
        RouteCase{"a_similar_folder_is_a_folder", "GET /.zelvoros/server.json HTTP/1.1" + kGoodHost,
                  Kind::kFile, ".zelvoros/server.json", false},
        RouteCase{"files_ignore_host_and_method", "POST /app.js HTTP/1.1" + kForeignHost,
                  Kind::kFile, "app.js", false},
        RouteCase{"files_ignore_the_user", "GET /app.js HTTP/1.1" + kGoodHost, Kind::kFile,
                  "app.js", false, false},
        RouteCase{"file_name_in_its_normal_form", "GET /./assets//app.js HTTP/1.1" + kGoodHost,
                  Kind::kFile, "assets/app.js", false},
        RouteCase{"root", "GET / HTTP/1.1\r\n\r\n", Kind::kFile, "index.html", false},
        RouteCase{"root_spelt_otherwise", "GET /./ HTTP/1.1\r\n\r\n", Kind::kFile, "index.html",
                  false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zelvoro::webui
