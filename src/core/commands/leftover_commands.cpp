/*
 * Finds a server left running by an earlier session and ends it on request. Both commands pass the
 * executable folder and the current server to the leftover functions, and the pid reported by the
 * first is what the page sends back to the second.
 */
#include "core/commands/leftover_commands.h"

#include <limits>

#include "core/commands/command_arguments.h"
#include "core/server/leftover_server.h"
#include "core/server/locate.h"

namespace zelvoro {

Result<nlohmann::ordered_json> get_leftover_server_command(CommandContext& context,
                                                           const nlohmann::json&) {
  auto folder = executable_folder(context.app);
  // An unknown executable folder is answered as null here, while the stop command reports it as an
  // error.
  if (!folder) return nlohmann::ordered_json(nullptr);
  auto leftover = find_leftover_server(*folder, context.server);
  if (!leftover) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json{{"pid", leftover->pid}, {"port", leftover->port}};
}

Result<nlohmann::ordered_json> stop_leftover_server_command(CommandContext& context,
                                                            const nlohmann::json& arguments) {
  auto pid = decode_argument(
      arguments, "stop_leftover_server", "pid",
      [](const nlohmann::json& value) -> Result<std::uint32_t> {
        // The range is checked on the 64-bit value before narrowing: 4294967296 would otherwise
        // become 0. Negative numbers and fractions fail the type test.
        if (!value.is_number_unsigned() ||
            value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
          return fail("expected a process id");
        }
        return value.get<std::uint32_t>();
      });
  if (!pid) return fail(pid.error());
  auto folder = executable_folder(context.app);
  if (!folder) return fail(folder.error());
  auto stopping = stop_leftover_server(*folder, *pid, context.server, context.app);
  if (!stopping) return fail(stopping.error());
  return nlohmann::ordered_json("stopping");
}

}  // namespace zelvoro
