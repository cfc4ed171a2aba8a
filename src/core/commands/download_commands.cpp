/*
 * Answers the page's commands for model downloads and for deleting a model. The download commands
 * take the queue from the context's hub and fail when no hub is set; deletion needs no hub and
 * works on the disk directly. It first checks that the path is a model file in a model folder,
 * then gathers the files to remove, then compares them with the server's model, and removes
 * nothing before all of that has passed.
 */
#include "core/commands/download_commands.h"

#include <algorithm>

#include "core/commands/command_arguments.h"
#include "core/config/config_file.h"
#include "core/downloads/model_hub.h"
#include "core/models/model_file_name.h"
#include "core/paths/app_paths.h"
#include "core/platform/paths.h"
#include "core/platform/system_error.h"
#include "core/server/locate.h"
#include "core/server/server_process.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

Result<DownloadQueue*> queue_of(CommandContext& context) {
  if (context.hub == nullptr) return fail("模型下载不可用");
  return &context.hub->downloads();
}

Result<std::string> id_argument(const nlohmann::json& arguments, std::string_view command) {
  return decode_argument(arguments, command, "id", text_argument);
}

// The shared course of pause, resume and cancel: queue, then id, then `act`, where the first
// failure ends the call. The result of `act` must test false on failure and carry an error text.
// Success answers null.
template <class Act>
Result<ordered_json> act_on_download(CommandContext& context, const nlohmann::json& arguments,
                                     std::string_view command, Act act) {
  auto queue = queue_of(context);
  if (!queue) return fail(queue.error());
  auto id = id_argument(arguments, command);
  if (!id) return fail(id.error());
  if (auto done = act(**queue, *id); !done) return fail(done.error());
  return ordered_json(nullptr);
}

// Compares the files themselves and not the spelling of their paths, so "models" and
// "models/../models" match. An error gives false, so a path that cannot be examined matches
// nothing.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

}  // namespace

Result<ordered_json> download_model_command(CommandContext& context,
                                            const nlohmann::json& arguments) {
  auto queue = queue_of(context);
  if (!queue) return fail(queue.error());
  auto repository = decode_argument(arguments, "download_model", "repo", text_argument);
  if (!repository) return fail(repository.error());
  auto file = decode_argument(arguments, "download_model", "file", text_argument);
  if (!file) return fail(file.error());
  std::string revision = "main";
  // Leaving `revision` out means "main", but a value that is not a string rejects the call.
  if (arguments.contains("revision")) {
    auto given = decode_argument(arguments, "download_model", "revision", text_argument);
    if (!given) return fail(given.error());
    revision = *given;
  }
  auto folders = model_folders(context.app);
  if (!folders) return fail(folders.error());
  // front() below needs at least one folder; the first in the list receives the download.
  if (folders->empty()) return fail("没有模型文件夹");
  auto id = (*queue)->add(*repository, revision, *file, folders->front());
  if (!id) return fail(id.error());
  return ordered_json{{"id", *id}};
}

Result<ordered_json> pause_download_command(CommandContext& context,
                                            const nlohmann::json& arguments) {
  return act_on_download(
      context, arguments, "pause_download",
      [](DownloadQueue& queue, const std::string& id) { return queue.pause(id); });
}

Result<ordered_json> resume_download_command(CommandContext& context,
                                             const nlohmann::json& arguments) {
  return act_on_download(
      context, arguments, "resume_download",
      [](DownloadQueue& queue, const std::string& id) { return queue.resume(id); });
}

Result<ordered_json> cancel_download_command(CommandContext& context,
                                             const nlohmann::json& arguments) {
  return act_on_download(
      context, arguments, "cancel_download",
      [](DownloadQueue& queue, const std::string& id) { return queue.cancel(id); });
}

Result<ordered_json> list_downloads_command(CommandContext& context, const nlohmann::json&) {
  auto queue = queue_of(context);
  if (!queue) return fail(queue.error());
  ordered_json list = ordered_json::array();
  for (const auto& record : (*queue)->list())
    list.push_back(download_event_payload<ordered_json>(record));
  return list;
}

Result<ordered_json> delete_model_command(CommandContext& context,
                                          const nlohmann::json& arguments) {
  auto text = decode_argument(arguments, "delete_model", "path", text_argument);
  if (!text) return fail(text.error());
  const fs::path file = platform::path_from_utf8(*text);
  auto folders = model_folders(context.app);
  if (!folders) return fail(folders.error());
  const std::string name = platform::display_path(file.filename());
  std::error_code error;
  // symlink_status does not follow links, so a symbolic link is refused below even when it points
  // to a model.
  auto status = fs::symlink_status(file, error);
  if (error || !fs::is_regular_file(status) || !is_gguf_file_name(name)) {
    return fail("不是模型文件：" + *text);
  }
  // The direct parent must be a model folder: with "models" in the list, "models/a.gguf" passes,
  // while "models/sub/a.gguf" needs "models/sub" to be listed itself.
  bool in_models_folder =
      std::any_of(folders->begin(), folders->end(),
                  [&](const fs::path& folder) { return same_file(file.parent_path(), folder); });
  if (!in_models_folder) return fail("只能删除模型文件夹中的模型：" + *text);

  // Every part of a split model goes together.
  std::vector<fs::path> doomed;
  if (auto split = parse_split_name(name)) {
    for (const auto& entry : fs::directory_iterator(file.parent_path(), error)) {
      auto other = parse_split_name(platform::display_path(entry.path().filename()));
      // Prefix and count must both agree, so a set of 3 parts and a set of 5 with the same prefix
      // stay apart.
      if (other && other->prefix == split->prefix && other->count == split->count &&
          entry.is_regular_file(error)) {
        doomed.push_back(entry.path());
      }
    }
  } else {
    doomed.push_back(file);
  }

  // This comes before the first removal, so that a match on one part refuses the whole set instead
  // of leaving it half deleted.
  if (context.server.status() != ServerStatus::kStopped) {
    ServerConfig config = load_config(config_file_location(context.app));
    if (auto in_use = find_model(config, context.app)) {
      for (const auto& part : doomed) {
        if (same_file(part, *in_use)) return fail("服务正在使用这个模型，请先停止服务再删除");
      }
    }
  }

  ordered_json deleted = ordered_json::array();
  for (const auto& part : doomed) {
    // A part that is already gone makes remove return false without an error; it is no failure and
    // is still listed as deleted. A real error ends the call, and parts removed before it stay
    // removed.
    if (!fs::remove(part, error) && error) {
      return fail("无法删除 " + platform::display_path(part.filename()) + "：" +
                  platform::os_error_text(error.value()));
    }
    deleted.push_back(platform::display_path(part.filename()));
  }
  return ordered_json{{"deleted", deleted}};
}

}  // namespace zelvoro
