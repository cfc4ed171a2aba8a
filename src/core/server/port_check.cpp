/*
 * Tests the configured address by listening on it briefly, and turns a failure into a message with
 * both the explanation and the system's reason.
 */
#include "core/server/port_check.h"

#include <string>

#include "core/diagnosis/failure_cause.h"
#include "core/platform/socket.h"

namespace zelvoro {

Status check_api_port(const ServerConfig& config) {
  std::string host = config.host.empty() ? "0.0.0.0" : config.host;
  // A colon marks an IPv6 host, which needs brackets before the port: "::1" with 8080 becomes
  // "[::1]:8080".
  std::string address = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  address += ":" + std::to_string(config.api_port);
  auto listener = platform::tcp_listen(address, platform::PortReuse::kAfterClose);
  if (listener) return {};
  return fail(explain_failure({FailureKind::kPortInUse, std::to_string(config.api_port)}) + " (" +
              address + ": " + listener.error() + ")");
}

}  // namespace zelvoro
