#include "core/shell/instance_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvoro {
namespace {

// A loopback port that was free a moment ago.
std::string free_loopback_address() {
  auto probe = platform::tcp_listen("127.0.0.1:0");
  return "127.0.0.1:" + std::to_string(platform::local_port(probe.value()).value());
}

TEST(InstanceGuardTest, SecondClaimFailsUntilTheFirstIsReleased) {
  std::string address = free_loopback_address();
  auto first = claim_instance_guard(address);
  ASSERT_TRUE(first) << first.error();

  auto second = claim_instance_guard(address);
  EXPECT_FALSE(second);

  first->close();
  auto after_release = claim_instance_guard(address);
  EXPECT_TRUE(after_release) << after_release.error();
}

TEST(InstanceGuardTest, AddressThatDoesNotResolveIsNotClaimed) {
  // A service name where a port number belongs fails before any name lookup is tried.
  EXPECT_FALSE(claim_instance_guard("127.0.0.1:http"));
}

}  // namespace
}  // namespace zelvoro
