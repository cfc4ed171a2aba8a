/*
 * Keeps the autostart entry as one string value under a registry key of the current user. Writing
 * and removing open the key with the right to set values and close it before judging the result,
 * so a failure releases the handle too. Reading opens no handle, as RegGetValueW takes the key's
 * path.
 */
#include <windows.h>

#include "core/autostart/autostart.h"
#include "core/autostart/autostart_entry.h"
#include "core/platform/system_error.h"
#include "core/platform/wide_text_win32.h"

namespace zelvoro {
namespace {

constexpr const wchar_t* kValueName = L"Zelvoro";

Error registry_error(LSTATUS status) { return fail(platform::os_error_text(status)); }

}  // namespace

Result<AutostartPlace> default_autostart_place(const platform::EnvironmentLookup&) {
  return AutostartPlace{{}, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"};
}

Status write_autostart_entry(const AutostartPlace& place, const std::filesystem::path& program) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, place.registry_key.c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return registry_error(status);
  std::wstring command = run_key_command(program);
  // The size is in bytes and includes the terminating null: a command of 30 characters is stored
  // as 31 * 2 = 62 bytes.
  status =
      RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return registry_error(status);
  return {};
}

Status remove_autostart_entry(const AutostartPlace& place) {
  HKEY key = nullptr;
  LSTATUS status =
      RegOpenKeyExW(HKEY_CURRENT_USER, place.registry_key.c_str(), 0, KEY_SET_VALUE, &key);
  // Without the key there is no value to remove either.
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) return registry_error(status);
  status = RegDeleteValueW(key, kValueName);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return registry_error(status);
  return {};
}

std::optional<std::string> read_autostart_entry(const AutostartPlace& place) {
  DWORD size = 0;
  // This call has no buffer and asks for the size alone; the next one fills a buffer of that size.
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, place.registry_key.c_str(), kValueName,
                                RRF_RT_REG_SZ, nullptr, nullptr, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  status = RegGetValueW(HKEY_CURRENT_USER, place.registry_key.c_str(), kValueName, RRF_RT_REG_SZ,
                        nullptr, text.data(), &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  // The size counted the terminating null, so the text is cut there: 62 bytes give 31 characters,
  // of which 30 stay.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return platform::utf8_from_wide(text);
}

std::string describe_autostart_place(const AutostartPlace& place) {
  return "HKEY_CURRENT_USER\\" + platform::utf8_from_wide(place.registry_key) + " (Zelvoro)";
}

}  // namespace zelvoro
