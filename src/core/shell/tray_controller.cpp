#include "core/shell/tray_controller.h"

#include <iostream>
#include <thread>
#include <utility>

#include "core/app_info.h"

namespace zelvoro {

std::string window_title(std::string_view version, std::string_view backend) {
  std::string title = std::string(kProductName) + " v" + std::string(version);
  if (backend == "cpu") title += " CPU模式";
  if (backend == "vulkan") title += " 显卡模式";
  return title;
}

TrayController::TrayController(TrayView& view, TrayActions actions,
                               std::function<ServerStatus()> server_status)
    : view_(view), actions_(std::move(actions)), server_status_(std::move(server_status)) {}

Status TrayController::setup() {
  if (auto titled = view_.set_window_title(window_title(kAppVersion, "")); !titled) return titled;
  return view_.set_item_enabled("stop", false);
}

void TrayController::on_menu_item(std::string_view id) {
  ServerStatus status = server_status_();
  if (id == "start") {
    if (status == ServerStatus::kStopped) actions_.start_in_background();
  } else if (id == "stop") {
    if (status == ServerStatus::kStarting || status == ServerStatus::kRunning) {
      actions_.stop_in_background();
    }
  } else if (id == "webui") {
    actions_.launch_webui();
  } else if (id == "show") {
    view_.show_window();
  } else if (id == "quit") {
    if (status == ServerStatus::kStopped) {
      std::this_thread::sleep_for(kQuitPause);
      view_.request_exit(0);
      return;
    }
    // The server is given the time it needs to end: the program ends on the stop's
    // "stopped" (on_status_event), which comes after this handler has returned.
    quitting_ = true;
    if (status != ServerStatus::kStopping) actions_.stop_in_background();
    view_.request_exit_after(kQuitWaitLimit, 0);
  }
}

void TrayController::on_icon_event(TrayIconEvent event) {
  if (event.action == TrayIconAction::kRelease && event.button == TrayMouseButton::kLeft) {
    view_.show_window();
  }
}

void TrayController::on_status_event(std::string_view payload_json) {
  // The exact JSON text decides, quotes included: "running" written any other way matches nothing.
  bool ended = payload_json == "\"stopped\"" || payload_json == "\"error\"";
  (void)view_.set_item_enabled("start", ended);
  (void)view_.set_item_enabled("stop",
                               payload_json == "\"running\"" || payload_json == "\"starting\"");
  if (payload_json == "\"starting\"") {
    set_title_or_report(window_title(kAppVersion, "") + " 系统启动中...");
  } else if (payload_json == "\"running\"") {
    // Held while the title is set, so a back end arriving meanwhile cannot be overwritten by
    // an older one.
    std::lock_guard lock(backend_lock_);
    set_title_or_report(window_title(kAppVersion, current_backend_));
  } else if (payload_json == "\"stopping\"") {
    set_title_or_report(window_title(kAppVersion, "") + " 正在停止...");
  } else {
    set_title_or_report(window_title(kAppVersion, ""));
  }
  if (ended && quitting_) view_.request_exit(0);
}

void TrayController::on_backend_event(std::string_view payload_json) {
  std::string_view backend = payload_json;
  while (backend.starts_with('"')) backend.remove_prefix(1);
  while (backend.ends_with('"')) backend.remove_suffix(1);
  {
    std::lock_guard lock(backend_lock_);
    current_backend_ = backend;
  }
  if (server_status_() == ServerStatus::kRunning) {
    set_title_or_report(window_title(kAppVersion, backend));
  }
}

void TrayController::set_title_or_report(const std::string& title) {
  // The main window lives as long as the program, so this is an internal fault: reported for
  // developers, not retried.
  if (!view_.set_window_title(title)) std::cerr << "set_title failed" << std::endl;
}

}  // namespace zelvoro
