#include "core/webui/request_route.h"

#include <gtest/gtest.h>

#include <string>

#include "core/webui/host_check.h"

namespace zelvoro::webui {
namespace {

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

struct RouteCase {
  const char* label;
  std::string head;
  RequestRoute::Kind kind;
  std::string file_name;
  bool head_only;
};

void PrintTo(const RouteCase& row, std::ostream* out) { *out << row.label; }

class RequestRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RequestRouteTest, DiscoveryPathIsAnsweredByTheServerEverythingElseFromTheFolder) {
  RequestRoute route = route_request(GetParam().head, kPort);
  EXPECT_EQ(route.kind, GetParam().kind);
  EXPECT_EQ(route.file_name, GetParam().file_name);
  EXPECT_EQ(route.head_only, GetParam().head_only);
}

const std::string kGoodHost = "\r\nHost: 127.0.0.1:58080\r\n\r\n";
const std::string kForeignHost = "\r\nHost: attacker.example:58080\r\n\r\n";
using Kind = RequestRoute::Kind;

INSTANTIATE_TEST_SUITE_P(
    Heads, RequestRouteTest,
    ::testing::Values(
        RouteCase{"get", "GET /.zelvoro/server.json HTTP/1.1" + kGoodHost, Kind::kDiscovery, "",
                  false},
        RouteCase{"head", "HEAD /.zelvoro/server.json HTTP/1.1" + kGoodHost, Kind::kDiscovery, "",
                  true},
        RouteCase{"query", "GET /.zelvoro/server.json?t=17 HTTP/1.1" + kGoodHost, Kind::kDiscovery,
                  "", false},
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
        RouteCase{"other_name_in_the_folder", "GET /.zelvoro/other.json HTTP/1.1" + kGoodHost,
                  Kind::kFile, ".zelvoro/other.json", false},
        RouteCase{"longer_name", "GET /.zelvoro/server.json.bak HTTP/1.1" + kGoodHost, Kind::kFile,
                  ".zelvoro/server.json.bak", false},
        RouteCase{"percent_encoded_is_another_name",
                  "GET /.zelvoro/server%2Ejson HTTP/1.1" + kGoodHost, Kind::kFile,
                  ".zelvoro/server%2Ejson", false},
        RouteCase{"files_ignore_host_and_method", "POST /app.js HTTP/1.1" + kForeignHost,
                  Kind::kFile, "app.js", false},
        RouteCase{"root", "GET / HTTP/1.1\r\n\r\n", Kind::kFile, "index.html", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zelvoro::webui
