/*
 * Sorts the router's output line by line into model servers' lines and the router's own. Spawn
 * notices give the board a port's model name, which later lines from that port are then shown
 * with. The two kinds arrive on different streams, so each parser is tried on one stream only.
 */
#include "core/router/router_lines.h"

#include <charconv>

namespace zelvoro {

std::optional<ChildLine> parse_child_line(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  std::size_t close = line.find(']');
  // A port padded to five places puts the bracket at index 6, as in "[ 8080] text"; a bracket
  // beyond 8 belongs to some other text.
  if (close == std::string_view::npos || close > 8) return std::nullopt;
  std::string_view port_text = line.substr(1, close - 1);
  while (port_text.starts_with(' ')) port_text.remove_prefix(1);
  int port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The number must fill the brackets, so "80a" is refused. The text returned below is a view into
  // `line` and lasts only as long as the line does.
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port <= 0 ||
      port > 65535) {
    return std::nullopt;
  }
  std::string_view text = line.substr(close + 1);
  if (text.starts_with(' ')) text.remove_prefix(1);
  return ChildLine{port, text};
}

std::optional<SpawnNotice> parse_spawn_notice(std::string_view line) {
  constexpr std::string_view kStart = "spawning server instance with name=";
  constexpr std::string_view kPort = " on port ";
  std::size_t start = line.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(start + kStart.size());
  // The last match is taken because a name may itself contain the phrase: "a on port b on port
  // 8081" gives the name "a on port b" and port 8081.
  std::size_t port_at = rest.rfind(kPort);
  if (port_at == std::string_view::npos || port_at == 0) return std::nullopt;
  std::string_view port_text = rest.substr(port_at + kPort.size());
  int port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port <= 0 ||
      port > 65535) {
    return std::nullopt;
  }
  return SpawnNotice{std::string(rest.substr(0, port_at)), port};
}

bool RouterLines::read(OutputStream stream, std::string_view text, std::string& shown) {
  if (stream == OutputStream::kStandardOutput) {
    if (auto child = parse_child_line(text)) {
      board_.child_line(child->port, child->text);
      auto name = board_.name_on_port(child->port);
      // `shown` is rewritten only for a model server's line, together with the false result. Until
      // the port's name is known, the port number stands in for it.
      shown.assign("[stderr] [")
          .append(name ? *name : std::to_string(child->port))
          .append("] ")
          .append(child->text);
      return false;
    }
    return true;
  }
  if (auto spawn = parse_spawn_notice(text)) board_.child_spawned(spawn->name, spawn->port);
  return true;
}

}  // namespace zelvoro
