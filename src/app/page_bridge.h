#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zelvoro::app {

// The object the page reaches through the web channel as `zelvoro`. It only forwards names
// and JSON: a command goes to the shell's own services or to the core command handler, and
// its answer comes back as `answered`; events reach the page in batches as `eventsArrived`,
// and the page calls `eventsHandled` when it is ready for the next batch.
class PageBridge : public QObject {
  Q_OBJECT
 public:
  using Answer = std::function<void(Result<nlohmann::ordered_json>)>;
  // Runs one command; may answer later (a file dialog), but answers exactly once.
  using CommandRunner =
      std::function<void(std::string_view command, const nlohmann::json& arguments, Answer)>;

  explicit PageBridge(CommandRunner run, std::function<void()> events_handled,
                      QObject* parent = nullptr);

  Q_INVOKABLE void invoke(int requestId, const QString& command, const QString& argsJson);
  Q_INVOKABLE void eventsHandled();

  void send_events(const std::string& batch_json);

 Q_SIGNALS:
  void answered(int requestId, bool ok, const QString& resultJson);
  void eventsArrived(const QString& batchJson);

 private:
  CommandRunner run_;
  std::function<void()> events_handled_;
};

}  // namespace zelvoro::app
