#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <map>
#include <memory>
#include <string>

#include "core/shell/tray_controller.h"

class QAction;
class QMenu;

namespace zelvoro::app {

class MainWindow;

// The tray icon and its menu as the controller's view. Requests may come from any thread;
// they are carried out on the event thread.
class QtTray final : public QObject, public TrayView {
  Q_OBJECT
 public:
  explicit QtTray(MainWindow& window, QObject* parent = nullptr);
  ~QtTray() override;

  // Builds the menu and the icon and connects them to `controller`.
  void attach(TrayController& controller);

  // False where the desktop has no system tray: the icon then cannot be shown or clicked.
  static bool available();

  Status set_item_enabled(std::string_view id, bool enabled) override;
  Status set_window_title(const std::string& title) override;
  void show_window() override;
  void request_exit(int status) override;
  void request_exit_after(std::chrono::milliseconds delay, int status) override;

 private:
  template <class Work>
  void on_event_thread(Work work);

  MainWindow& window_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
  std::map<std::string, QAction*, std::less<>> items_;
};

}  // namespace zelvoro::app
