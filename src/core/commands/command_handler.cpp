/*
 * Finds a command by name in one of two tables and runs its body: bodies in the first return their
 * answer, those in the second get a callback to answer through.
 */
#include "core/commands/command_handler.h"

#include <string>

#include "core/commands/command_table.h"

namespace zelvoro {

Result<nlohmann::ordered_json> handle_command(CommandContext& context, std::string_view name,
                                              const nlohmann::json& arguments) {
  // Names match exactly: "Get_Status" is not `get_status`.
  for (const CommandRow& row : command_table()) {
    if (row.name == name) return row.body(context, arguments);
  }
  // Names of the background table end here too, since this lookup does not search it.
  return fail("unknown command `" + std::string(name) + "`");
}

bool start_background_command(CommandContext& context, std::string_view name,
                              const nlohmann::json& arguments, CommandAnswer answer) {
  for (const BackgroundCommandRow& row : background_command_table()) {
    if (row.name == name) {
      row.body(context, arguments, std::move(answer));
      return true;
    }
  }
  return false;
}

}  // namespace zelvoro
