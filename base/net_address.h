// Whether a resolved address is a public host. Used where an outside text (a page, a packet)
// names the addresses the program fetches, so it cannot point the program at this machine or
// the local network.
#pragma once

#include <sys/socket.h>

namespace base::net {

// False for loopback, private, link-local, carrier-grade NAT, multicast, reserved and
// unspecified addresses (IPv4, IPv4-mapped IPv6 and IPv6); true for every other IP address.
bool is_public_address(const sockaddr* address);
// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback.
bool is_loopback_address(const sockaddr* address);

}  // namespace base::net
