#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/wide_text_win32.h"
#include "support/wine.h"  // windows.h, tamed

namespace zelvoro::testing {

// RT_MANIFEST and CREATEPROCESS_MANIFEST_RESOURCE_ID for the wide functions (the headers give
// them in the form the build's character set picks).
inline const wchar_t* const kManifestType = MAKEINTRESOURCEW(24);
inline const wchar_t* const kProgramManifest = MAKEINTRESOURCEW(1);

// Rewrites the program's manifest without its UTF-8 code page setting, so that it runs in the
// system's ANSI code page, as a build without that setting does (and every build on Windows
// before version 1903). The manifest is replaced rather than removed: Wine leaves a removed
// one in place. False when the program has no manifest to replace or the rewrite fails.
inline bool run_in_the_ansi_code_page(const std::filesystem::path& program) {
  std::vector<WORD> languages;
  HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (image == nullptr) return false;
  ::EnumResourceLanguagesW(
      image, kManifestType, kProgramManifest,
      [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) -> BOOL {
        reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&languages));
  ::FreeLibrary(image);
  if (languages.empty()) return false;

  static const char kPlainManifest[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"></assembly>";
  HANDLE update = ::BeginUpdateResourceW(program.c_str(), FALSE);
  if (update == nullptr) return false;
  bool replaced = true;
  for (WORD language : languages) {
    replaced =
        replaced && ::UpdateResourceW(update, kManifestType, kProgramManifest, language,
                                      const_cast<char*>(kPlainManifest), sizeof kPlainManifest - 1);
  }
  return ::EndUpdateResourceW(update, replaced ? FALSE : TRUE) && replaced;
}

// A folder name beyond ASCII that the system's ANSI code page can write, UTF-8; nothing when
// that code page is UTF-8 itself (then there is no other encoding to read) or has none of them.
inline std::optional<std::string> name_in_the_ansi_code_page() {
  if (::GetACP() == CP_UTF8) return std::nullopt;
  for (const char* candidate : {"café", "模型", "модель"}) {
    std::wstring wide = platform::wide_from_utf8(candidate);
    BOOL lossy = FALSE;
    int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(),
                                       static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    if (length > 0 && !lossy) return std::string(candidate);
  }
  return std::nullopt;
}

}  // namespace zelvoro::testing
