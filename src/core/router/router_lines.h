#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/router/model_board.h"
#include "core/server/output_pump.h"

namespace zelvoro {

// A line of a model server as the router passes it on (on its standard output, after
// "[PORT] ", the port right-aligned in five places): the port and the server's own line.
struct ChildLine {
  int port = 0;
  std::string_view text;
};
std::optional<ChildLine> parse_child_line(std::string_view line);

// The router's own line that says it starts a model's server ("spawning server instance with
// name=NAME on port PORT").
struct SpawnNotice {
  std::string name;
  int port = 0;
};
std::optional<SpawnNotice> parse_spawn_notice(std::string_view line);

// How a router's output is read: its model servers' lines are told to the board (which keeps
// each model's facts) and logged as "[stderr] [NAME] line", with the model's name in place
// of the port once the router has said which model runs there; the router's own lines are
// its own, and its spawn notices teach the board the ports.
class RouterLines : public LineReading {
 public:
  explicit RouterLines(ModelBoard board) : board_(std::move(board)) {}
  bool read(OutputStream stream, std::string_view text, std::string& shown) override;

 private:
  ModelBoard board_;
};

}  // namespace zelvoro
