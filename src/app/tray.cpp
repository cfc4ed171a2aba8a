/*
 * Shows the tray icon and its menu, passes clicks to the tray controller, and carries out the
 * controller's requests on the menu, the window and the application. Calls from another thread are
 * queued to the thread this object lives in, so they return before the work is done.
 */
#include "app/tray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QThread>
#include <QTimer>

#include <cstdlib>

#include "app/main_window.h"

namespace zelvoro::app {
namespace {

TrayIconEvent icon_event_of(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:  // a left click, reported on release
      return {TrayIconAction::kRelease, TrayMouseButton::kLeft};
    case QSystemTrayIcon::DoubleClick:
      return {TrayIconAction::kDoubleClick, TrayMouseButton::kLeft};
    case QSystemTrayIcon::MiddleClick:
      return {TrayIconAction::kRelease, TrayMouseButton::kMiddle};
    case QSystemTrayIcon::Context:
      return {TrayIconAction::kPress, TrayMouseButton::kRight};
    default:
      // Any other reason becomes a move without a button, so it is not taken for a click.
      return {TrayIconAction::kMove, TrayMouseButton::kNone};
  }
}

}  // namespace

QtTray::QtTray(MainWindow& window, QObject* parent) : QObject(parent), window_(window) {}

// The icon refers to its menu until it is gone, so it goes first.
QtTray::~QtTray() { delete icon_; }

bool QtTray::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTray::attach(TrayController& controller) {
  menu_ = std::make_unique<QMenu>();
  for (const auto& item : kTrayMenu) {
    auto* action = menu_->addAction(QString::fromUtf8(item.text.data(), item.text.size()));
    std::string id(item.id);
    items_.emplace(id, action);
    // The id is copied because the loop's string is gone by the time of a click; the controller is
    // held by reference and must outlive the tray.
    connect(action, &QAction::triggered, this, [&controller, id] { controller.on_menu_item(id); });
  }
  icon_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
  // The icon does not take ownership of the menu; menu_ keeps it alive.
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this,
          [&controller](QSystemTrayIcon::ActivationReason reason) {
            controller.on_icon_event(icon_event_of(reason));
          });
  icon_->show();
}

// Runs the work at once on this object's own thread. Queued work outlives the caller's arguments,
// so callers capture values, not views or references to them.
template <class Work>
void QtTray::on_event_thread(Work work) {
  if (QThread::currentThread() == thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  }
}

// An unknown id is reported at once from the calling thread; success may only mean that the change
// is queued.
Status QtTray::set_item_enabled(std::string_view id, bool enabled) {
  auto item = items_.find(id);
  if (item == items_.end()) return fail("no tray menu item " + std::string(id));
  QAction* action = item->second;
  on_event_thread([action, enabled] { action->setEnabled(enabled); });
  return {};
}

Status QtTray::set_window_title(const std::string& title) {
  QString text = QString::fromStdString(title);
  on_event_thread([this, text] { window_.setWindowTitle(text); });
  return {};
}

void QtTray::show_window() {
  on_event_thread([this] { window_.show_and_focus(); });
}

void QtTray::request_exit(int status) {
  // Without an application object there is no event loop to end, so the process exits directly.
  if (QCoreApplication::instance() == nullptr) std::exit(status);
  on_event_thread([status] { QCoreApplication::exit(status); });
}

void QtTray::request_exit_after(std::chrono::milliseconds delay, int status) {
  // The timer is created on the event thread because it needs a running event loop to fire.
  on_event_thread(
      [delay, status] { QTimer::singleShot(delay, [status] { QCoreApplication::exit(status); }); });
}

}  // namespace zelvoro::app
