#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "core/config/server_config.h"
#include "core/platform/process.h"
#include "core/result.h"
#include "core/server/command_line.h"
#include "core/server/output_pump.h"

namespace zelvoro {

class ServerProcess;

// What differs between the ways of serving, chosen once for a start: one model on the server's
// command line, or the server as a router over the library. The start, the launch, the watch,
// the stop and the record are the same for both; the shape says what to launch, how readiness
// shows, whose lines the output holds, and what follows the launch.
class ServeShape {
 public:
  virtual ~ServeShape() = default;

  // The server's arguments for a launch on `backend` ("vulkan" or "cpu").
  virtual std::vector<ArgumentPair> arguments(const ServerConfig& config,
                                              std::string_view backend) const = 0;
  // The "[启动] 使用 ... 后端" line of a launch on `backend`.
  virtual std::string backend_line(const ServerConfig& config, std::string_view backend) const;
  // What "model-name-event" says: the model's file name, or "" for the library.
  virtual std::string served_label() const = 0;
  // The vision projector given with the model, if any.
  virtual std::optional<std::filesystem::path> projector() const { return std::nullopt; }
  // Whether a start on Vulkan is watched for six seconds and falls back to the CPU. A router
  // touches no GPU itself: each of its models falls back on its own.
  virtual bool watches_vulkan_start() const = 0;
  // The readiness signs this shape never prints, counted as seen from the start.
  virtual std::uint32_t readiness_given() const = 0;
  virtual platform::SpawnOptions spawn_options() const = 0;
  // How the launch's lines are read; empty when they are all its own.
  virtual std::shared_ptr<LineReading> line_reading() const = 0;
  // The launch on `backend` is registered. What it returns runs once the launch's exit has
  // been seen (it outlives the shape).
  virtual std::function<void()> launched(const ServerConfig& config, std::string_view backend,
                                         const AppContext& app) const = 0;
};

// The shape of a start with `config`, ready to launch: the model found, or the library read,
// named and written into the router's preset file.
Result<std::unique_ptr<ServeShape>> prepare_serve_shape(const ServerConfig& config,
                                                        const AppContext& app,
                                                        const ServerProcess& server);

// One model given to the server with -m.
std::unique_ptr<ServeShape> single_model_shape(std::filesystem::path model);

// The router over the library's models (core/router), its models followed on `server`'s
// board. Fails when the library has no model it can serve.
Result<std::unique_ptr<ServeShape>> library_shape(const ServerConfig& config, const AppContext& app,
                                                  const ServerProcess& server);

}  // namespace zelvoro
