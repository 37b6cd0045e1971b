#pragma once
// Facts about this computer on the network, for the error mails.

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

}  // namespace platform
