/*
 * Hands the bytes straight to replace_invalid_utf8, with no code page tried first.
 */
#include "core/platform/program_text.h"

#include "core/text/utf8.h"

namespace zelvoro::platform {

std::string text_from_program_output(std::string_view bytes) { return replace_invalid_utf8(bytes); }

}  // namespace zelvoro::platform
