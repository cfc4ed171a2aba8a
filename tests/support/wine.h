#pragma once

#ifdef _WIN32
#include <windows.h>

namespace zelvoro::testing {

// The Windows tests also run under Wine, which differs from Windows in a few details that the
// system decides (a forced end's exit code, some error codes). Tests name those where they meet
// them and expect Windows' answer everywhere else.
inline bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zelvoro::testing
#endif
