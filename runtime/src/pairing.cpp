/*
 * Mints pairing codes and finds the LAN endpoint announced with them. A code is "RT" plus three
 * base-36 groups, each drawn by rejection sampling so every group value is equally likely. The
 * endpoint comes from one rtnetlink IPv4 route dump: `dump_ipv4_routes` sends the request and
 * feeds each datagram to `parse_route_dump`, which hands each route message to `parse_route`;
 * `choose_lan_address` then picks a source address and `lan_endpoint_for` formats it, falling back
 * to loopback. Calls share only a static atomic sequence counter.
 */
#include "pairing.hpp"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "veltrane/common/random.hpp"
#include "veltrane/common/unique_fd.hpp"

namespace veltrane::runtime {
namespace {

// ----- Pairing code -----

constexpr std::uint32_t kGroupSpace = 36 * 36 * 36 * 36;  // 1,679,616 values per group
// Draws at or above this bound are thrown away: below it every group value
// has the same number of 32-bit draws mapping to it.
constexpr std::uint64_t kAcceptBound = ((std::uint64_t{1} << 32) / kGroupSpace) * kGroupSpace;

// 2^32 / 36^4 rounds down to 2557, so the bound is 2557 * 1,679,616 = 4,294,778,112; each group
// value is hit by exactly 2557 accepted draws, and only the top 189,184 draws are redrawn.
std::uint32_t uniform_group_value() {
  for (;;) {
    std::uint32_t draw = 0;
    random_bytes(&draw, sizeof draw);
    if (draw < kAcceptBound) return draw % kGroupSpace;
  }
}

// ----- LAN endpoint -----

constexpr std::chrono::milliseconds kNetlinkTimeout{1000};
constexpr std::size_t kReceiveBuffer = 64 * 1024;

// memcpy lets `T` be read at any offset, aligned or not; callers must first check that `offset +
// sizeof(T)` lies inside `bytes`.
template <class T>
T read_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A payload of the wrong size gives no value rather than a partial read.
std::optional<Ipv4> attr_ipv4(std::span<const std::uint8_t> payload) {
  if (payload.size() != 4) return std::nullopt;
  return Ipv4{payload[0], payload[1], payload[2], payload[3]};
}

std::optional<std::uint32_t> attr_u32(std::span<const std::uint8_t> payload) {
  if (payload.size() != sizeof(std::uint32_t)) return std::nullopt;
  return read_at<std::uint32_t>(payload, 0);
}

// One RTM_NEWROUTE message (header included); false when malformed.
bool parse_route(std::span<const std::uint8_t> msg, std::vector<RouteEntry>& routes) {
  const std::size_t head = NLMSG_HDRLEN;
  if (msg.size() < head + sizeof(rtmsg)) return false;
  const auto rt = read_at<rtmsg>(msg, head);
  // A route of another family still counts as well formed, so the dump goes on.
  if (rt.rtm_family != AF_INET) return true;  // not ours to read; the dump asked for IPv4
  RouteEntry route;
  route.dst_len = rt.rtm_dst_len;
  route.type = rt.rtm_type;
  route.table = rt.rtm_table;
  // Attributes start after the aligned rtmsg, not directly after its raw size.
  std::size_t off = head + NLMSG_ALIGN(sizeof(rtmsg));
  while (off + sizeof(rtattr) <= msg.size()) {
    const auto attr = read_at<rtattr>(msg, off);
    // `off` never passes `msg.size()` here, so the subtraction cannot wrap; a length outside these
    // bounds would make the subspan below run past the message.
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > msg.size() - off) return false;
    const auto payload = msg.subspan(off + RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0));
    switch (attr.rta_type) {
      case RTA_DST: route.dst = attr_ipv4(payload); break;
      case RTA_GATEWAY: route.gateway = attr_ipv4(payload); break;
      case RTA_PREFSRC: route.prefsrc = attr_ipv4(payload); break;
      case RTA_OIF: route.oif = attr_u32(payload); break;
      case RTA_PRIORITY: route.priority = attr_u32(payload); break;
      // `rtm_table` has only 8 bits; RTA_TABLE carries the full 32-bit id and wins when its
      // payload is well formed.
      case RTA_TABLE:
        if (auto table = attr_u32(payload)) route.table = *table;
        break;
      default: break;
    }
    // Alignment may step past the end of the message; the loop test then stops.
    off += RTA_ALIGN(attr.rta_len);
  }
  routes.push_back(route);
  return true;
}

bool is_loopback(const Ipv4& a) { return a[0] == 127; }

std::uint32_t as_host_order(const Ipv4& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

bool prefix_holds(const RouteEntry& route, const Ipv4& address) {
  // A prefix longer than 32 bits cannot match any IPv4 address.
  if (route.dst_len > 32) return false;
  if (route.dst_len == 0) return true;
  // A route without RTA_DST is compared as 0.0.0.0.
  const Ipv4 dst = route.dst.value_or(Ipv4{});
  // 32 is handled on its own because shifting a 32-bit value by 32 is undefined; for /24,
  // ~(0xffffffff >> 24) = 0xffffff00.
  const std::uint32_t mask = route.dst_len == 32 ? 0xffffffffu : ~(0xffffffffu >> route.dst_len);
  return (as_host_order(dst) & mask) == (as_host_order(address) & mask);
}

bool usable_source(const RouteEntry& route) { return route.prefsrc && !is_loopback(*route.prefsrc); }

// Sends one IPv4 route dump request and collects the answer. None on any
// failure: no socket, a send or receive error, the time-out, an error from
// the kernel or malformed bytes.
std::optional<std::vector<RouteEntry>> dump_ipv4_routes() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return std::nullopt;

  // The timeout is split for timeval: 1000 ms gives 1 s and 0 µs.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(kNetlinkTimeout);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(secs.count());
  tv.tv_usec = static_cast<suseconds_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(kNetlinkTimeout - secs).count());
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return std::nullopt;

  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;

  // Seeded from the wall clock and bumped on every call, atomically, so concurrent dumps use
  // different numbers and each skips the other's messages.
  static std::atomic<std::uint32_t> next_seq{static_cast<std::uint32_t>(::time(nullptr))};
  const std::uint32_t seq = next_seq.fetch_add(1);

  struct {
    nlmsghdr header;
    rtmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.body.rtm_family = AF_INET;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const ssize_t sent = ::sendto(fd.get(), &request, request.header.nlmsg_len, 0,
                                reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  // A short send counts as a failure.
  if (sent != static_cast<ssize_t>(request.header.nlmsg_len)) return std::nullopt;

  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  std::vector<RouteEntry> routes;
  const auto deadline = std::chrono::steady_clock::now() + kNetlinkTimeout;
  // The receive timeout ends a silent wait (recvmsg fails with n < 0); this deadline also ends a
  // dump that keeps sending datagrams without finishing.
  while (std::chrono::steady_clock::now() < deadline) {
    sockaddr_nl from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd.get(), &msg, 0);
    if (n < 0 && errno == EINTR) continue;
    // A datagram larger than the 64 KiB buffer would arrive cut, so it is refused.
    if (n <= 0 || (msg.msg_flags & MSG_TRUNC) != 0) return std::nullopt;
    // A sender with a nonzero port id is a user process, not the kernel.
    if (from.nl_pid != 0) continue;  // only the kernel answers a dump
    switch (parse_route_dump(std::span(buffer.data(), static_cast<std::size_t>(n)), seq, routes)) {
      case DumpStep::More: break;
      case DumpStep::Done: return routes;
      case DumpStep::Failed: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// Example: 37 gives 37 % 36 = 1 and then 37 / 36 = 1, so "1100"; values at or above 36^4 lose
// their higher digits.
std::string pairing_group(std::uint32_t value) {
  std::string out(4, '0');
  for (char& c : out) {
    const auto digit = static_cast<char>(value % 36);
    c = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
    value /= 36;
  }
  return out;
}

std::string generate_pairing_code() {
  std::string code = "RT";
  // Three groups give "RT-XXXX-XXXX-XXXX", 17 characters.
  for (int group = 0; group < 3; ++group) {
    code += '-';
    code += pairing_group(uniform_group_value());
  }
  return code;
}

DumpStep parse_route_dump(std::span<const std::uint8_t> datagram, std::uint32_t seq,
                          std::vector<RouteEntry>& routes) {
  std::size_t off = 0;
  while (off < datagram.size()) {
    // Even a trailing fragment shorter than a header fails the whole datagram.
    if (datagram.size() - off < NLMSG_HDRLEN) return DumpStep::Failed;
    const auto header = read_at<nlmsghdr>(datagram, off);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > datagram.size() - off) return DumpStep::Failed;
    const auto msg = datagram.subspan(off, header.nlmsg_len);
    // The aligned length can exceed the bytes left; the clamp stops `off` at the end, so the loop
    // ends.
    off += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size() - off);
    // `off` has already advanced, so a skipped message is stepped over whole.
    if (header.nlmsg_seq != seq) continue;
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
        return DumpStep::Done;
      case NLMSG_ERROR: {
        // An error message with code 0 is an acknowledgement; any other code, or one too short to
        // hold the code, fails the dump.
        if (msg.size() < NLMSG_HDRLEN + sizeof(int)) return DumpStep::Failed;
        if (read_at<int>(msg, NLMSG_HDRLEN) != 0) return DumpStep::Failed;
        break;  // an acknowledgement
      }
      case RTM_NEWROUTE:
        if (!parse_route(msg, routes)) return DumpStep::Failed;
        break;
      default:
        break;  // NLMSG_NOOP and anything else
    }
  }
  // No NLMSG_DONE yet: the caller reads the next datagram.
  return DumpStep::More;
}

std::optional<Ipv4> choose_lan_address(const std::vector<RouteEntry>& routes) {
  const RouteEntry* best_default = nullptr;
  for (const auto& route : routes) {
    // Only a unicast route of the main table with prefix length 0 counts as a default route.
    if (route.table != RT_TABLE_MAIN || route.type != RTN_UNICAST || route.dst_len != 0) continue;
    // A route without a metric counts as metric 0; on a tie the earlier route stays.
    if (!best_default || route.priority.value_or(0) < best_default->priority.value_or(0)) best_default = &route;
  }
  if (best_default) {
    if (usable_source(*best_default)) return best_default->prefsrc;
    if (best_default->oif) {
      // The default route names no source: the kernel then takes the
      // interface's address on the gateway's network, which is what the
      // link route for that network names.
      const RouteEntry* on_link = nullptr;
      const RouteEntry* same_interface = nullptr;
      for (const auto& route : routes) {
        if (route.oif != best_default->oif || !usable_source(route)) continue;
        if (!same_interface) same_interface = &route;
        if (best_default->gateway && route.dst_len > 0 && prefix_holds(route, *best_default->gateway) &&
            (!on_link || route.dst_len > on_link->dst_len)) {
          on_link = &route;
        }
      }
      if (on_link) return on_link->prefsrc;
      // No prefix holds the gateway (or no gateway is named): the first usable route on that
      // interface.
      if (same_interface) return same_interface->prefsrc;
    }
  }
  // The main table is searched before the local one; loopback sources are skipped in both.
  for (std::uint32_t table : {std::uint32_t{RT_TABLE_MAIN}, std::uint32_t{RT_TABLE_LOCAL}}) {
    for (const auto& route : routes) {
      if (route.table == table && usable_source(route)) return route.prefsrc;
    }
  }
  return std::nullopt;
}

std::string lan_endpoint_for(const std::optional<Ipv4>& address) {
  // No address found: the endpoint names 127.0.0.1.
  const Ipv4 a = address.value_or(Ipv4{127, 0, 0, 1});
  return "http://" + std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]) + ":8088";
}

std::string rt_lan_endpoint() {
  std::optional<Ipv4> address;
  try {
    if (auto routes = dump_ipv4_routes()) address = choose_lan_address(*routes);
  } catch (const std::exception&) {
    address.reset();  // out of memory for the buffer: the loopback fallback as for any failure
  }
  return lan_endpoint_for(address);
}

}  // namespace veltrane::runtime
