#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/network.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

// Any routable public address serves: no packet is ever sent to it.
constexpr const char* kProbeAddress = "8.8.8.8";
constexpr int kProbePort = 80;

// Winsock is started once for the process and never stopped.
bool StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started == 0;
}

// Closes the socket when the lookup ends, whichever way.
class SocketOwner {
 public:
  explicit SocketOwner(SOCKET socket) : socket_(socket) {}
  ~SocketOwner() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  SocketOwner(const SocketOwner&) = delete;
  SocketOwner& operator=(const SocketOwner&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

}  // namespace

Result<std::string> HostName() {
  // The DNS host name of this computer, in Unicode (gethostname would give
  // it in the ANSI code page).
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size)) {
    return Error{"gethostname: " + SystemErrorText(LastSystemError())};
  }
  return win32::Narrow(std::wstring_view(name, size));
}

Result<std::string> OutboundAddress() {
  if (!StartWinsock()) return Error{"WSAStartup: " + SystemErrorText(::WSAGetLastError())};
  SocketOwner socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (socket.get() == INVALID_SOCKET)
    return Error{"socket: " + SystemErrorText(::WSAGetLastError())};

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = ::htons(kProbePort);
  ::inet_pton(AF_INET, kProbeAddress, &remote.sin_addr);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    return Error{std::string("connect udp ") + kProbeAddress + ": " +
                 SystemErrorText(::WSAGetLastError())};
  }

  sockaddr_in local{};
  int length = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return Error{"getsockname: " + SystemErrorText(::WSAGetLastError())};
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
    return Error{"inet_ntop: " + SystemErrorText(::WSAGetLastError())};
  }
  return std::string(text);
}

void SetExclusiveListenOptions(std::uintptr_t socket) {
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof(yes));
}

}  // namespace platform
