/*
 * Finds which user owns one TCP socket by searching the kernel's text table of connections row by
 * row. tcp_socket_owner cuts the table into lines, split_fields cuts a line into columns, and
 * parse_endpoint, with hex_word, turns the two address columns into TcpEndpoint values that are
 * compared whole. The caller passes in the table's text, and no state is kept between calls. A row
 * that does not parse is skipped, while a matching row settles the answer at once, even when that
 * answer is nothing.
 */
#include <charconv>
#include <cstring>

#include "core/platform/connection_owner.h"

namespace zelvoro::platform {
namespace {

std::optional<std::uint32_t> hex_word(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is not a hex digit, so the end is compared too.
  // Eight digits fill 32 bits exactly and cannot overflow.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" (tcp) or "0000000000000000FFFF00000100007F:1F90" (tcp6).
std::optional<TcpEndpoint> parse_endpoint(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  TcpEndpoint endpoint;
  unsigned port_value = 0;
  auto [port_end, port_error] =
      std::from_chars(port.data(), port.data() + port.size(), port_value, 16);
  if (port.size() != 4 || port_error != std::errc() || port_end != port.data() + port.size()) {
    return std::nullopt;
  }
  // The port is printed as a plain number, so unlike the address it needs no byte handling: "1F90"
  // is 8080.
  endpoint.port = static_cast<std::uint16_t>(port_value);
  // Each 32-bit word is printed as the number it is in memory here, so copying the number back
  // into memory gives the address's bytes in network order.
  if (address.size() == 8) {
    auto word = hex_word(address);
    if (!word) return std::nullopt;
    endpoint.address[10] = 0xFF;
    endpoint.address[11] = 0xFF;
    std::memcpy(endpoint.address.data() + 12, &*word, 4);
    return endpoint;
  }
  if (address.size() != 32) return std::nullopt;
  for (std::size_t k = 0; k < 4; ++k) {
    auto word = hex_word(address.substr(k * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(endpoint.address.data() + k * 4, &*word, 4);
  }
  return endpoint;
}

// The blank-separated fields of a line, at most `wanted` of them.
template <std::size_t N>
std::size_t split_fields(std::string_view line, std::array<std::string_view, N>& fields) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < N) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    fields[count++] = line.substr(at, end - at);
    at = end;
  }
  return count;
}

}  // namespace

std::optional<std::uint32_t> tcp_socket_owner(std::string_view table, const TcpEndpoint& local,
                                              const TcpEndpoint& remote) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
  constexpr std::size_t kLocal = 1, kRemote = 2, kUid = 7, kInode = 9;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(start, end - start);
    // Moved on before any `continue`, which would otherwise repeat the same line for ever.
    start = end + 1;

    std::array<std::string_view, kInode + 1> fields;
    // The heading line has enough fields to get past this, but "local_address" has no colon, so
    // parse_endpoint turns it down.
    if (split_fields(line, fields) != fields.size()) continue;
    auto row_local = parse_endpoint(fields[kLocal]);
    auto row_remote = parse_endpoint(fields[kRemote]);
    if (!row_local || !row_remote || *row_local != local || *row_remote != remote) continue;

    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
    std::string_view uid_text = fields[kUid];
    std::string_view inode_text = fields[kInode];
    auto [uid_end, uid_error] =
        std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    auto [inode_end, inode_error] =
        std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode);
    if (uid_error != std::errc() || uid_end != uid_text.data() + uid_text.size() ||
        inode_error != std::errc() || inode_end != inode_text.data() + inode_text.size()) {
      return std::nullopt;
    }
    if (inode == 0) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

}  // namespace zelvoro::platform
