/*
 * Quotes one argument for a Windows command line, holding back each run of backslashes until the
 * character after it shows whether the run must be doubled.
 */
#include "core/platform/windows_command_line.h"

namespace zelvoro::platform {

void append_windows_argument(std::wstring& command_line, std::wstring_view argument) {
  command_line += L' ';
  // An empty argument goes on to the quotes, since without "" it would vanish.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    command_line += argument;
    return;
  }
  command_line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes mean themselves unless a quote follows them.
    command_line.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    command_line += character;
    backslashes = 0;
  }
  command_line.append(backslashes * 2, L'\\');
  command_line += L'"';
}

}  // namespace zelvoro::platform
