#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// `download_model {repo, file, revision?}`: queues the download of a repository's file (any
// part of a split model stands for all of it) into the user's models folder; answers
// { "id" }. Its progress comes as "download-event".
Result<nlohmann::ordered_json> download_model_command(CommandContext& context,
                                                      const nlohmann::json& arguments);
// `pause_download {id}`, `resume_download {id}` (also a failed one), `cancel_download {id}`
// (removes the partial files).
Result<nlohmann::ordered_json> pause_download_command(CommandContext& context,
                                                      const nlohmann::json& arguments);
Result<nlohmann::ordered_json> resume_download_command(CommandContext& context,
                                                       const nlohmann::json& arguments);
Result<nlohmann::ordered_json> cancel_download_command(CommandContext& context,
                                                       const nlohmann::json& arguments);
// `list_downloads`: every download of this run (and the unfinished ones of earlier runs), each
// as its "download-event" payload.
Result<nlohmann::ordered_json> list_downloads_command(CommandContext& context,
                                                      const nlohmann::json& arguments);

// `delete_model {path}`: deletes a model file of the library (every part of a split model).
// Only .gguf files that lie directly in a models folder are deleted, and not the model a
// running server may be using. Answers { "deleted": [file names] }.
Result<nlohmann::ordered_json> delete_model_command(CommandContext& context,
                                                    const nlohmann::json& arguments);

}  // namespace zelvoro
