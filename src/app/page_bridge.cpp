/*
 * Turns the page's numbered JSON requests into calls of the command runner and sends each result
 * back as a signal with the same number. Malformed arguments are answered here and do not reach
 * the runner.
 */
#include "app/page_bridge.h"

#include <QPointer>

#include <utility>

namespace zelvoro::app {

PageBridge::PageBridge(CommandRunner run, std::function<void()> events_handled, QObject* parent)
    : QObject(parent), run_(std::move(run)), events_handled_(std::move(events_handled)) {}

void PageBridge::eventsHandled() {
  if (events_handled_) events_handled_();
}

void PageBridge::invoke(int requestId, const QString& command, const QString& argsJson) {
  // A late answer may find the bridge deleted; the guarded pointer is null then, and the answer is
  // dropped.
  QPointer<PageBridge> self(this);
  auto answer = [self, requestId](Result<nlohmann::ordered_json> result) {
    if (!self) return;
    constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
    if (result) {
      Q_EMIT self->answered(requestId, true,
                            QString::fromStdString(result->dump(-1, ' ', false, kReplace)));
    } else {
      Q_EMIT self->answered(
          requestId, false,
          QString::fromStdString(nlohmann::json(result.error()).dump(-1, ' ', false, kReplace)));
    }
  };

  auto arguments = nlohmann::json::parse(argsJson.toStdString(), nullptr, false);
  // Empty text does not parse, so it becomes an empty object and passes the check below, while
  // "[1]" or "{" is refused.
  if (argsJson.isEmpty()) arguments = nlohmann::json::object();
  if (arguments.is_discarded() || !arguments.is_object()) {
    answer(fail("invalid arguments for command " + command.toStdString() +
                ": expected a JSON object"));
    return;
  }
  run_(command.toStdString(), arguments, answer);
}

void PageBridge::send_events(const std::string& batch_json) {
  Q_EMIT eventsArrived(QString::fromStdString(batch_json));
}

}  // namespace zelvoro::app
