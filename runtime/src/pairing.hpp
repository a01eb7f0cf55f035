#pragma once
// The two values a pairing record starts from: a freshly minted pairing code
// and the LAN endpoint that is announced with it.
//
// Pairing code: "RT-" and three groups of four characters from "0"-"9" and
// "A"-"Z", joined by "-"; every character independent and uniform over the 36
// symbols (36^12 codes). Drawn from the kernel's random source (getrandom).
//
// LAN endpoint: "http://" + the machine's local IPv4 address + ":8088" (the
// daemon's HTTP port; the page keeps only the host). The address is the
// preferred source address of the machine's IPv4 routes, read from a route
// dump over rtnetlink: the one the default route leaves from when there is a
// default route. Any failure falls back to 127.0.0.1, silently.
//
// All functions are thread-safe.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::runtime {

// A new pairing code. Throws std::runtime_error only when the system has no
// working random source at all (no pairing code may come from a guessable
// one).
std::string generate_pairing_code();

// One group of a code: `value` (below 36^4) as four base-36 digits, the least
// significant digit first, zeros kept ("0".."9", then "A".."Z").
std::string pairing_group(std::uint32_t value);

// The LAN endpoint, resolved anew on every call. Never fails.
std::string rt_lan_endpoint();

// ----- The parts of the LAN lookup, apart from the socket -----

using Ipv4 = std::array<std::uint8_t, 4>;  // network order, a.b.c.d

// One IPv4 route of a route dump.
struct RouteEntry {
  std::uint8_t dst_len = 0;      // prefix length; 0 for a default route
  std::uint8_t type = 0;         // RTN_UNICAST, RTN_LOCAL, ...
  std::uint32_t table = 0;       // RT_TABLE_MAIN, RT_TABLE_LOCAL, ...
  std::optional<Ipv4> dst;
  std::optional<Ipv4> gateway;
  std::optional<Ipv4> prefsrc;
  std::optional<std::uint32_t> oif;       // output interface index
  std::optional<std::uint32_t> priority;  // metric
};

enum class DumpStep {
  More,    // the datagram held routes (or nothing of ours); more to come
  Done,    // the dump ended
  Failed,  // the kernel reported an error, or the bytes are malformed
};

// Parses one datagram of the kernel's answer to an IPv4 route dump request
// with sequence number `seq`: appends each IPv4 route to `routes` and tells
// whether the dump ended. Messages with another sequence number are skipped.
// Pure; never reads past `datagram`.
DumpStep parse_route_dump(std::span<const std::uint8_t> datagram, std::uint32_t seq,
                          std::vector<RouteEntry>& routes);

// The address a phone on the same network can reach, from a route dump: the
// preferred source of the main table's default route with the lowest metric;
// when that route names none, the source of a route on the same interface
// (the one whose prefix holds the gateway first); with no default route,
// the first preferred source outside 127.0.0.0/8. None when nothing fits.
std::optional<Ipv4> choose_lan_address(const std::vector<RouteEntry>& routes);

// "http://" + the address (127.0.0.1 when none) + ":8088".
std::string lan_endpoint_for(const std::optional<Ipv4>& address);

}  // namespace veltrane::runtime
