#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/server/server_process.h"

namespace zelvoro {

// "Zelvoro v<version>", with " CPU模式" for the back end "cpu" and " 显卡模式" for "vulkan";
// any other back-end text adds nothing.
std::string window_title(std::string_view version, std::string_view backend);

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

// The tray menu in its order, no separators. Every item is created enabled; setup then turns
// `stop` off.
inline constexpr std::array<TrayMenuItem, 5> kTrayMenu = {{
    {"start", "启动服务"},
    {"stop", "停止服务"},
    {"webui", "启动 WebUI"},
    {"show", "显示窗口"},
    {"quit", "退出"},
}};

// What the tray reports about its icon, in the shell's neutral terms.
enum class TrayIconAction { kPress, kRelease, kDoubleClick, kEnter, kMove, kLeave };
enum class TrayMouseButton { kNone, kLeft, kRight, kMiddle };
struct TrayIconEvent {
  TrayIconAction action;
  TrayMouseButton button;
};

// The window and tray as the controller drives them. Calls come from any thread; the shell
// forwards them to its event thread.
class TrayView {
 public:
  virtual ~TrayView() = default;
  virtual Status set_item_enabled(std::string_view id, bool enabled) = 0;
  virtual Status set_window_title(const std::string& title) = 0;
  // Shows the main window and gives it the keyboard focus; failures of either are ignored.
  virtual void show_window() = 0;
  // Ends the program with `status`; if the shell cannot take the request, ends the process.
  virtual void request_exit(int status) = 0;
  // The same once `delay` has passed, without blocking the caller.
  virtual void request_exit_after(std::chrono::milliseconds delay, int status) = 0;
};

// The work the tray starts. Each returns at once (the work runs on its own threads); the
// answer of the WebUI launch is not the tray's business.
struct TrayActions {
  std::function<void()> start_in_background;
  std::function<void()> stop_in_background;
  std::function<void()> launch_webui;
};

// The tray menu, the icon click and the window title, following the server's events. Every
// entry point may be called from any thread.
class TrayController {
 public:
  // "quit" with no server: the pause before the program ends.
  static constexpr std::chrono::milliseconds kQuitPause{500};
  // "quit" with a server: the program ends when the stop has ended it, or after this long in
  // any case (the stop itself gives a server ten seconds before it ends it by force).
  static constexpr std::chrono::milliseconds kQuitWaitLimit{15000};

  TrayController(TrayView& view, TrayActions actions, std::function<ServerStatus()> server_status);

  // Titles the window with the version and turns `stop` off; a failure of either is the setup's.
  Status setup();

  void on_menu_item(std::string_view id);
  void on_icon_event(TrayIconEvent event);
  // Listeners on `status-event` and `backend-event`, given the payload's JSON text.
  void on_status_event(std::string_view payload_json);
  void on_backend_event(std::string_view payload_json);

 private:
  void set_title_or_report(const std::string& title);

  TrayView& view_;
  TrayActions actions_;
  std::function<ServerStatus()> server_status_;
  std::atomic<bool> quitting_{false};
  std::mutex backend_lock_;
  std::string current_backend_;
};

}  // namespace zelvoro
