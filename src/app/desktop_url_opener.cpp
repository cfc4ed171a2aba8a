/*
 * Hands a URL to the desktop and turns Qt's false result into an error naming it.
 */
#include "app/desktop_url_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace zelvoro::app {

Status DesktopUrlOpener::open(const std::string& url) {
  if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url)))) {
    return fail("no application could open " + url);
  }
  return {};
}

}  // namespace zelvoro::app
