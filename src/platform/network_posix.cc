/*
 * Finds the host name and the outgoing IPv4 address with POSIX calls. Connecting a UDP socket
 * makes the system choose a route and with it a local address, which getsockname then reads back.
 * Errors name the call that failed and give the system's reason.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/network.h"
#include "platform/system_error.h"

namespace platform {

namespace {

// Any routable public address serves: no packet is ever sent to it.
constexpr const char* kProbeAddress = "8.8.8.8";
constexpr int kProbePort = 80;

// Closes the socket when the lookup ends, whichever way.
class SocketOwner {
 public:
  explicit SocketOwner(int fd) : fd_(fd) {}
  ~SocketOwner() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, and by then the number may belong to another
  // file.
  SocketOwner(const SocketOwner&) = delete;
  SocketOwner& operator=(const SocketOwner&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> HostName() {
  // The last byte is kept from gethostname and stays zero, so the text ends even if a long name is
  // cut off without a terminator.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return Error{"gethostname: " + SystemErrorText(errno)};
  }
  return std::string(name);
}

Result<std::string> OutboundAddress() {
  SocketOwner socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return Error{"socket: " + SystemErrorText(errno)};

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(kProbePort);
  ::inet_pton(AF_INET, kProbeAddress, &remote.sin_addr);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    return Error{std::string("connect udp ") + kProbeAddress + ": " + SystemErrorText(errno)};
  }

  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return Error{"getsockname: " + SystemErrorText(errno)};
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
    return Error{"inet_ntop: " + SystemErrorText(errno)};
  }
  return std::string(text);
}

void SetExclusiveListenOptions(std::uintptr_t /*socket*/) {}

}  // namespace platform
