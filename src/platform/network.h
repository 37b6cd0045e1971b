#pragma once
// Facts about this computer on the network, for the error mails.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace platform {

// The computer's host name.
Result<std::string> HostName();

// The local IP address through which this computer reaches the internet, in
// its usual text form (dotted decimal for IPv4). Learnt by connecting a UDP
// socket to a fixed public address, port 80; connecting a UDP socket sends no
// packet. Fails when there is no route (an isolated network).
Result<std::string> OutboundAddress();

// Options of a listening socket that no other program may share: Windows
// gives it the port for itself (SO_EXCLUSIVEADDRUSE alone; with
// SO_REUSEADDR beside it another program could still bind the same port).
// Elsewhere no option at all: a port shared by SO_REUSEPORT could be bound by
// another program of the same account, and a fresh port needs no
// SO_REUSEADDR.
void SetExclusiveListenOptions(std::uintptr_t socket);

}  // namespace platform
