/*
 * Asks the platform layer which local address a UDP route to the configured probe address would
 * use, and answers it or an error that names the failed step.
 */
#include "core/commands/lan_ip_command.h"

#include "core/platform/socket.h"

namespace zelvoro {
namespace {

constexpr std::uint16_t kDnsPort = 53;

const char* step_prefix(platform::UdpProbeStep step) {
  switch (step) {
    case platform::UdpProbeStep::kCreate:
      return "无法创建 UDP socket: ";
    case platform::UdpProbeStep::kConnect:
      return "无法探测局域网地址: ";
    case platform::UdpProbeStep::kLocalAddress:
      // Leaves the switch for the final return, which also covers unlisted values.
      break;
  }
  return "无法获取本地地址: ";
}

}  // namespace

Result<nlohmann::json> get_lan_ip_command(CommandContext& context, const nlohmann::json&) {
  auto probe = platform::udp_route_local_address(context.lan_probe_ip, kDnsPort);
  if (!probe.ok) return fail(step_prefix(probe.failure.step) + probe.failure.text);
  return nlohmann::json(probe.address);
}

}  // namespace zelvoro
