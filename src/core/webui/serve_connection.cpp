#include "core/webui/serve_connection.h"

#include <array>
#include <string_view>

#include "core/webui/http_answer.h"
#include "core/webui/http_request.h"
#include "core/webui/served_file.h"

namespace zelvoro::webui {

void serve_connection(const platform::Socket& connection, const std::filesystem::path& folder) {
  // Connections are served one after another, so a client that connects and stays silent would
  // otherwise hold up every client after it.
  (void)platform::set_receive_timeout(connection, kRequestWait);
  std::array<char, kRequestBufferSize> buffer{};
  auto received = platform::receive_some(connection, buffer.data(), buffer.size());
  if (!received || *received == 0) return;

  std::string name =
      file_name_for_target(request_target(std::string_view(buffer.data(), *received)));
  auto content = read_served_file(folder, name);
  if (!content) {
    (void)platform::send_all(connection, kNotFoundAnswer);
    return;
  }
  (void)platform::send_all(connection, found_answer_head(content_type_for(name), content->size()));
  (void)platform::send_all(connection, *content);
}

}  // namespace zelvoro::webui
