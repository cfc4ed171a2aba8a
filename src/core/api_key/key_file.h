#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace zelvoro {

// Hands the API key to the server without putting it on the command line, where every local
// user could read it in the process list: the key goes as one line into "api-key" in the
// current user's private folder (platform::private_folder), readable by that user alone, and
// the server is given the file's path (--api-key-file). The file is replaced whole at every
// start; a running server has read its key at start-up already. Gives the file's path, or why
// the key cannot be handed over (api_key_problem, or the system's error).
Result<std::filesystem::path> write_api_key_file(std::string_view key);

// Removes the key file, so that a key is on disk only while a server may still need it: at a
// start without a key (an earlier key may have been cleared since) and when Zelvoro ends. A
// file that is not there is no failure.
Status remove_api_key_file();

}  // namespace zelvoro
