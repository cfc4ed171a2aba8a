#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers: these need their types.
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/connection_owner.h"
#include "core/platform/owned_handle_win32.h"

namespace zelvoro::platform {
namespace {

// The table of connections with their owning processes, for one address family; empty when it
// cannot be had. It can grow between the size query and the read, so the read is tried again.
std::vector<unsigned char> owner_table(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                       TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR && !table.empty()) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER && result != NO_ERROR) return {};
    table.assign(size + 4096, 0);
    size = static_cast<DWORD>(table.size());
  }
  return {};
}

bool same_v4(const sockaddr_in& address, DWORD row_address, DWORD row_port) {
  return address.sin_addr.s_addr == row_address &&
         address.sin_port == static_cast<u_short>(row_port & 0xFFFF);
}

bool same_v6(const sockaddr_in6& address, const UCHAR row_address[16], DWORD row_port) {
  return std::memcmp(&address.sin6_addr, row_address, 16) == 0 &&
         address.sin6_port == static_cast<u_short>(row_port & 0xFFFF);
}

// The owning process of the first row of the table `Rows` for `family` that `matches`.
template <class Rows, class Matches>
std::optional<DWORD> owner_of_row(ULONG family, const Matches& matches) {
  auto table = owner_table(family);
  if (table.empty()) return std::nullopt;
  const auto* rows = reinterpret_cast<const Rows*>(table.data());
  for (DWORD k = 0; k < rows->dwNumEntries; ++k) {
    if (matches(rows->table[k])) return rows->table[k].dwOwningPid;
  }
  return std::nullopt;
}

// The process that holds the client's end: the row whose local end is the client's address.
std::optional<DWORD> client_process(const sockaddr_storage& server,
                                    const sockaddr_storage& client) {
  if (server.ss_family == AF_INET && client.ss_family == AF_INET) {
    const auto& ours = reinterpret_cast<const sockaddr_in&>(server);
    const auto& theirs = reinterpret_cast<const sockaddr_in&>(client);
    return owner_of_row<MIB_TCPTABLE_OWNER_PID>(AF_INET, [&](const MIB_TCPROW_OWNER_PID& row) {
      return same_v4(theirs, row.dwLocalAddr, row.dwLocalPort) &&
             same_v4(ours, row.dwRemoteAddr, row.dwRemotePort);
    });
  }
  if (server.ss_family == AF_INET6 && client.ss_family == AF_INET6) {
    const auto& ours = reinterpret_cast<const sockaddr_in6&>(server);
    const auto& theirs = reinterpret_cast<const sockaddr_in6&>(client);
    return owner_of_row<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, [&](const MIB_TCP6ROW_OWNER_PID& row) {
      return same_v6(theirs, row.ucLocalAddr, row.dwLocalPort) &&
             same_v6(ours, row.ucRemoteAddr, row.dwRemotePort);
    });
  }
  return std::nullopt;
}

// The user SID of a process's token, kept in its buffer.
std::unique_ptr<unsigned char[]> token_user(HANDLE process) {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return nullptr;
  OwnedHandle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

}  // namespace

bool connection_from_same_user(const Socket& connection) {
  auto native = static_cast<SOCKET>(connection.native());
  sockaddr_storage ours{};
  sockaddr_storage theirs{};
  int ours_size = sizeof ours;
  int theirs_size = sizeof theirs;
  if (getsockname(native, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0 ||
      getpeername(native, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0) {
    return false;
  }
  auto pid = client_process(ours, theirs);
  if (!pid || *pid == 0) return false;
  if (*pid == GetCurrentProcessId()) return true;
  // Another user's process cannot be opened for its token at all, which also answers no.
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!process.valid()) return false;
  auto theirs_user = token_user(process.get());
  auto ours_user = token_user(GetCurrentProcess());
  if (!theirs_user || !ours_user) return false;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(theirs_user.get())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(ours_user.get())->User.Sid) != FALSE;
}

}  // namespace zelvoro::platform
