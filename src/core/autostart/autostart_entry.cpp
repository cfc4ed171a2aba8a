#include "core/autostart/autostart_entry.h"

#include <cwctype>

#include "core/platform/paths.h"

namespace zelvoro {
namespace {

// A quoted argument of the Exec key: inside the quotes `"`, '`', '$' and '\' take a backslash.
// A literal '%' is "%%", since a single one starts a field code.
std::string exec_argument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// The string escapes of every desktop-entry value, applied last: a backslash, a line break, a
// tab or a carriage return in a value is written as an escape.
std::string entry_value(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string desktop_entry_text(const std::filesystem::path& program) {
  // Desktop entries are UTF-8; a path that is not (a legacy file name) shows U+FFFD and then
  // simply does not start, rather than corrupting the file.
  std::string path = platform::display_path(program);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zelvoro\n"
         "Comment=本地大模型推理服务启动器\n"
         "Exec=" +
         entry_value(exec_argument(path) + " " + std::string(kAutostartArgument)) +
         "\n"
         // Once the program is gone (a portable folder deleted), the session skips the entry.
         "TryExec=" +
         entry_value(path) +
         "\n"
         "Icon=zelvoro\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool desktop_entry_starts(std::string_view entry, const std::filesystem::path& program) {
  std::string line = "TryExec=" + entry_value(platform::display_path(program));
  for (std::size_t start = 0; start <= entry.size();) {
    std::size_t end = entry.find('\n', start);
    if (end == std::string_view::npos) end = entry.size();
    std::string_view current = entry.substr(start, end - start);
    if (current.ends_with('\r')) current.remove_suffix(1);
    if (current == line) return true;
    start = end + 1;
  }
  return false;
}

bool run_key_command_starts(std::wstring_view command, const std::filesystem::path& program) {
  std::wstring quoted = L"\"" + program.wstring() + L"\"";
  if (command.size() < quoted.size()) return false;
  // Windows compares paths without regard to case.
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (std::towlower(command[i]) != std::towlower(quoted[i])) return false;
  }
  return command.size() == quoted.size() || command[quoted.size()] == L' ';
}

std::wstring run_key_command(const std::filesystem::path& program) {
  // Windows paths cannot hold a quote, so plain quotes suffice; they matter for the blank in
  // "Program Files".
  std::wstring argument(kAutostartArgument.begin(), kAutostartArgument.end());
  return L"\"" + program.wstring() + L"\" " + argument;
}

}  // namespace zelvoro
