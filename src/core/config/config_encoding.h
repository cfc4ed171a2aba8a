#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro {

// config.json's bytes as UTF-8 text. Taken as they are: UTF-8, with or without a byte-order
// mark (dropped here), and UTF-16 with a byte-order mark, little- or big-endian (what Windows
// editors write as "Unicode"). Anything else is refused with what the bytes look like and where
// the first fault lies, by line, column and byte offset. Legacy code pages (GBK, Latin-1) are
// not guessed at: the same bytes mean different text in each.
Result<std::string> decode_config_bytes(std::string_view bytes);

}  // namespace zelvoro
