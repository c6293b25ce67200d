/*
 * Sorts socket addresses by number alone, with no name lookup and no stored state. Both public
 * checks first ask v4_of to reduce the address to an IPv4 value in host byte order, and turn to
 * the sixteen IPv6 bytes when that fails, so an IPv4-mapped address gets the same answer as the
 * IPv4 address inside it. The public test works by refusal: an IP address that matches none of the
 * listed ranges passes, while another address family is refused.
 */
#include "base/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace base::net {
namespace {

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

bool public_v4(std::uint32_t a) {
  static constexpr struct {
    std::uint32_t net;
    int bits;
  } kRefused[] = {
      {0x00000000, 8},   // "this network"
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // carrier-grade NAT
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // IETF protocol assignments
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved, broadcast
  };
  for (const auto& r : kRefused)
    if (in_v4(a, r.net, r.bits)) return false;
  return true;
}

// The IPv4 address of an AF_INET address or of an IPv4-mapped AF_INET6 one.
bool v4_of(const sockaddr* address, std::uint32_t& out) {
  if (address->sa_family == AF_INET) {
    // Host order puts the first octet in the top byte, which the range table and the loopback
    // shift rely on.
    out = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    return true;
  }
  if (address->sa_family == AF_INET6) {
    const std::uint8_t* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, kMapped, 12) == 0) {
      out = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_public_address(const sockaddr* address) {
  if (std::uint32_t a = 0; v4_of(address, a)) return public_v4(a);
  if (address->sa_family != AF_INET6) return false;
  const std::uint8_t* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
  bool zero_prefix = std::all_of(b, b + 15, [](std::uint8_t x) { return x == 0; });
  if (zero_prefix && (b[15] == 0 || b[15] == 1)) return false;                     // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return false;                                         // unique local fc00::/7
  // The mask keeps the top two bits of the second byte, so fe80 through febf match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;                         // link-local fe80::/10
  if (b[0] == 0xFF) return false;                                                  // multicast
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) return false;  // NAT64 of anything
  return true;
}

bool is_loopback_address(const sockaddr* address) {
  if (std::uint32_t a = 0; v4_of(address, a)) return (a >> 24) == 0x7F;
  if (address->sa_family != AF_INET6) return false;
  const std::uint8_t* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
  return std::all_of(b, b + 15, [](std::uint8_t x) { return x == 0; }) && b[15] == 1;
}

}  // namespace base::net
