#pragma once

#include <string_view>

namespace zelvoro {

// A conversation's id names its file, "<id>.json": 1 to 64 of A-Z, a-z, 0-9, "_" and "-", and
// not a name Windows opens as a device ("CON", "NUL", "COM1", ...). Anything else never reaches
// the file system.
bool is_conversation_id(std::string_view id);

}  // namespace zelvoro
