// Pairing codes (form, digit order, spread) and the LAN endpoint: route dump
// parsing from crafted netlink bytes, the choice of address, the loopback
// fallback, and the real lookup on this machine and on a loopback-only one.
#include "pairing.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "veltrane/common/spawn.hpp"

using veltrane::runtime::choose_lan_address;
using veltrane::runtime::DumpStep;
using veltrane::runtime::generate_pairing_code;
using veltrane::runtime::Ipv4;
using veltrane::runtime::lan_endpoint_for;
using veltrane::runtime::pairing_group;
using veltrane::runtime::parse_route_dump;
using veltrane::runtime::rt_lan_endpoint;
using veltrane::runtime::RouteEntry;
using namespace std::chrono_literals;

namespace {

// "RT-" followed by three groups of four upper-case base-36 symbols, 17 characters in all.
const std::regex kCodeForm("RT-[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}");
// Any dotted quad with port 8088, since the real address depends on the machine.
const std::regex kEndpointForm(R"(http://\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:8088)");

// ----- Pairing codes -----

// Least significant digit first, four digits always.
TEST(PairingGroup, WritesFourBase36DigitsLeastSignificantFirst) {
  // Each value is written as four base-36 digits, lowest first: 1234567 = 26·46656 + 16·1296 +
  // 21·36 + 19, which gives the digits Q, G, L, J, written "JLGQ"; 1679615 = 36⁴ − 1 is the
  // largest value, "ZZZZ".
  const struct {
    std::uint32_t value;
    const char* text;
  } rows[] = {
      {0, "0000"},       {1, "1000"},      {9, "9000"},       {10, "A000"},
      {35, "Z000"},      {36, "0100"},     {1295, "ZZ00"},    {46656, "0001"},
      {46657, "1001"},   {1234567, "JLGQ"}, {1679615, "ZZZZ"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(pairing_group(row.value), row.text);
  }
}

TEST(PairingCode, ManyCodesHaveTheFormAreDistinctAndUseEverySymbolEverywhere) {
  constexpr int kCodes = 2000;
  const std::string symbols = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::set<std::string> seen;
  std::map<char, int> total;
  // One set per symbol position, 12 in a code, so each position can be checked for all 36 symbols.
  std::vector<std::set<char>> by_position(12);
  for (int i = 0; i < kCodes; ++i) {
    const std::string code = generate_pairing_code();
    ASSERT_EQ(code.size(), 17u);
    ASSERT_TRUE(std::regex_match(code, kCodeForm)) << code;
    seen.insert(code);
    int position = 0;
    // Skipping "RT-" and the dashes leaves the 12 symbols, counted 0–11.
    for (char c : code.substr(3)) {
      if (c == '-') continue;
      ++total[c];
      by_position[position++].insert(c);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCodes));
  // 24,000 symbols, about 667 of each; the bounds are ten standard deviations
  // wide, so only a skewed draw fails them.
  for (char c : symbols) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_GT(total[c], 400);
    EXPECT_LT(total[c], 950);
  }
  EXPECT_EQ(total.size(), symbols.size());  // nothing outside 0-9 and A-Z, no lower case
  // Every symbol must turn up at every position, which catches a position that is drawn from a
  // narrower range.
  for (const auto& at : by_position) EXPECT_EQ(at.size(), symbols.size());
}

// ----- Crafted route dumps -----

struct Attr {
  // One netlink route attribute: its type and raw payload, framed by append_route.
  unsigned short type;
  std::vector<std::uint8_t> payload;
};

Attr ip_attr(unsigned short type, Ipv4 a) { return {type, {a.begin(), a.end()}}; }
// The value is copied in host byte order, as route attributes such as RTA_OIF and RTA_PRIORITY are
// read.
Attr u32_attr(unsigned short type, std::uint32_t v) {
  std::vector<std::uint8_t> p(4);
  std::memcpy(p.data(), &v, 4);
  return {type, p};
}

// Frames one netlink message: nlmsg_len is header plus body (NLMSG_LENGTH), and the message then
// takes NLMSG_ALIGN of that. A 4-byte done body gives nlmsg_len 20 and 20 bytes. NLM_F_MULTI marks
// it as part of a dump.
void append_message(std::vector<std::uint8_t>& out, std::uint16_t type, std::uint32_t seq,
                    const std::vector<std::uint8_t>& body) {
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
  h.nlmsg_type = type;
  h.nlmsg_flags = NLM_F_MULTI;
  h.nlmsg_seq = seq;
  const std::size_t start = out.size();
  // resize fills the alignment padding with zeros.
  out.resize(start + NLMSG_ALIGN(h.nlmsg_len), 0);
  std::memcpy(out.data() + start, &h, sizeof h);
  std::memcpy(out.data() + start + NLMSG_HDRLEN, body.data(), body.size());
}

// The defaults describe an IPv4 main-table unicast default route (prefix length 0).
struct RouteSpec {
  std::uint8_t family = AF_INET;
  std::uint8_t table = RT_TABLE_MAIN;
  std::uint8_t type = RTN_UNICAST;
  std::uint8_t dst_len = 0;
  std::vector<Attr> attrs;
};

// The body is the rtmsg padded to NLMSG_ALIGN, then each attribute: an rtattr header whose rta_len
// is RTA_LENGTH(payload), e.g. 8 for an address, padded to RTA_ALIGN and followed by the payload.
void append_route(std::vector<std::uint8_t>& out, std::uint32_t seq, const RouteSpec& spec) {
  rtmsg rt{};
  rt.rtm_family = spec.family;
  rt.rtm_table = spec.table;
  rt.rtm_type = spec.type;
  rt.rtm_dst_len = spec.dst_len;
  std::vector<std::uint8_t> body(NLMSG_ALIGN(sizeof rt), 0);
  std::memcpy(body.data(), &rt, sizeof rt);
  for (const auto& attr : spec.attrs) {
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(attr.payload.size()));
    a.rta_type = attr.type;
    const std::size_t start = body.size();
    body.resize(start + RTA_ALIGN(a.rta_len), 0);
    std::memcpy(body.data() + start, &a, sizeof a);
    std::memcpy(body.data() + start + RTA_LENGTH(0), attr.payload.data(), attr.payload.size());
  }
  append_message(out, RTM_NEWROUTE, seq, body);
}

void append_done(std::vector<std::uint8_t>& out, std::uint32_t seq) {
  // A done message carries a single int, here 0.
  append_message(out, NLMSG_DONE, seq, std::vector<std::uint8_t>(sizeof(int), 0));
}

// An error message with error 0 is an acknowledgement; a negative errno marks a failure. The
// copied request header inside it is left zeroed.
void append_error(std::vector<std::uint8_t>& out, std::uint32_t seq, int error) {
  nlmsgerr e{};
  e.error = error;
  std::vector<std::uint8_t> body(sizeof e);
  std::memcpy(body.data(), &e, sizeof e);
  append_message(out, NLMSG_ERROR, seq, body);
}

// The parser keeps only messages with this sequence number; see the kSeq + 1 route below.
constexpr std::uint32_t kSeq = 77;

// A typical machine: a default route without a source (as `ip route` shows
// "default via 192.0.2.1 dev eth0"), its link route, a container bridge and
// the local table's loopback entry.
std::vector<std::uint8_t> typical_dump() {
  // All five messages sit in one buffer, as if they had arrived in a single datagram.
  std::vector<std::uint8_t> d;
  append_route(d, kSeq,
               {.dst_len = 0,
                .attrs = {ip_attr(RTA_GATEWAY, {192, 0, 2, 1}), u32_attr(RTA_OIF, 2), u32_attr(RTA_PRIORITY, 100)}});
  append_route(d, kSeq,
               {.dst_len = 16,
                .attrs = {ip_attr(RTA_DST, {172, 17, 0, 0}), ip_attr(RTA_PREFSRC, {172, 17, 0, 1}),
                          u32_attr(RTA_OIF, 3)}});
  append_route(d, kSeq,
               {.dst_len = 24,
                .attrs = {ip_attr(RTA_DST, {192, 0, 2, 0}), ip_attr(RTA_PREFSRC, {192, 0, 2, 2}),
                          u32_attr(RTA_OIF, 2)}});
  append_route(d, kSeq,
               {.table = RT_TABLE_LOCAL,
                .type = RTN_LOCAL,
                .dst_len = 32,
                .attrs = {ip_attr(RTA_DST, {127, 0, 0, 1}), ip_attr(RTA_PREFSRC, {127, 0, 0, 1}),
                          u32_attr(RTA_OIF, 1)}});
  append_done(d, kSeq);
  return d;
}

TEST(RouteDump, ParsesRoutesUntilDone) {
  std::vector<RouteEntry> routes;
  // NLMSG_DONE ends the dump; all four routes are kept, the local table's included.
  EXPECT_EQ(parse_route_dump(typical_dump(), kSeq, routes), DumpStep::Done);
  ASSERT_EQ(routes.size(), 4u);
  EXPECT_EQ(routes[0].dst_len, 0);
  EXPECT_EQ(routes[0].gateway, (Ipv4{192, 0, 2, 1}));
  EXPECT_EQ(routes[0].oif, 2u);
  EXPECT_EQ(routes[0].priority, 100u);
  // A route without RTA_PREFSRC leaves prefsrc empty rather than zero.
  EXPECT_FALSE(routes[0].prefsrc);
  EXPECT_EQ(routes[2].dst, (Ipv4{192, 0, 2, 0}));
  EXPECT_EQ(routes[2].prefsrc, (Ipv4{192, 0, 2, 2}));
  EXPECT_EQ(routes[3].table, static_cast<std::uint32_t>(RT_TABLE_LOCAL));
  EXPECT_EQ(routes[3].type, RTN_LOCAL);
}

TEST(RouteDump, ReadsAcrossDatagramsAndSkipsOthers) {
  std::vector<std::uint8_t> first;
  // This route carries a source address but a different sequence number, so it must not show up in
  // the result.
  append_route(first, kSeq + 1, {.attrs = {ip_attr(RTA_PREFSRC, {10, 9, 9, 9})}});  // another request's
  append_route(first, kSeq, {.family = AF_INET6, .attrs = {}});                        // not IPv4
  append_route(first, kSeq, {.dst_len = 8, .attrs = {ip_attr(RTA_PREFSRC, {10, 0, 0, 5})}});
  append_error(first, kSeq, 0);  // an acknowledgement, not a failure
  std::vector<std::uint8_t> second;
  append_done(second, kSeq);

  std::vector<RouteEntry> routes;
  // Without a done message the result is More, and the same vector is passed again so that routes
  // collect across the datagrams.
  EXPECT_EQ(parse_route_dump(first, kSeq, routes), DumpStep::More);
  EXPECT_EQ(parse_route_dump(second, kSeq, routes), DumpStep::Done);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].prefsrc, (Ipv4{10, 0, 0, 5}));
}

TEST(RouteDump, ErrorsAndMalformedBytesFail) {
  std::vector<std::uint8_t> kernel_error;
  append_error(kernel_error, kSeq, -EPERM);

  std::vector<std::uint8_t> short_header = typical_dump();
  // Fewer bytes than one message header (NLMSG_HDRLEN − 1).
  short_header.resize(NLMSG_HDRLEN - 1);

  std::vector<std::uint8_t> length_past_end = typical_dump();
  // The done message takes 20 bytes, so removing 24 also cuts the last 4 bytes of the loopback
  // route before it, whose stated length then runs past the data.
  length_past_end.resize(length_past_end.size() - 24);  // the done message cut short

  std::vector<std::uint8_t> attr_past_end;
  append_route(attr_past_end, kSeq, {.attrs = {ip_attr(RTA_PREFSRC, {10, 0, 0, 5})}});
  {
    // Raise the attribute's length past its message.
    const std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg));
    const unsigned short huge = 200;
    std::memcpy(attr_past_end.data() + at, &huge, sizeof huge);
  }

  std::vector<std::uint8_t> route_too_short;
  // A 4-byte body is shorter than an rtmsg.
  append_message(route_too_short, RTM_NEWROUTE, kSeq, std::vector<std::uint8_t>(4, 0));

  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } rows[] = {
      {"kernel error", kernel_error},
      {"short header", short_header},
      {"message length past the datagram", length_past_end},
      {"attribute length past the message", attr_past_end},
      {"route message without its body", route_too_short},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<RouteEntry> routes;
    EXPECT_EQ(parse_route_dump(row.bytes, kSeq, routes), DumpStep::Failed);
  }
}

// ----- Choosing the address -----

RouteEntry route(std::uint8_t dst_len, std::optional<Ipv4> dst, std::optional<Ipv4> prefsrc,
                 std::optional<std::uint32_t> oif, std::optional<Ipv4> gateway = std::nullopt,
                 std::optional<std::uint32_t> priority = std::nullopt, std::uint32_t table = RT_TABLE_MAIN,
                 std::uint8_t type = RTN_UNICAST) {
  // Builds a RouteEntry directly, bypassing the byte parser; by default it is a main-table unicast
  // route.
  RouteEntry r;
  r.dst_len = dst_len;
  r.dst = dst;
  r.prefsrc = prefsrc;
  r.oif = oif;
  r.gateway = gateway;
  r.priority = priority;
  r.table = table;
  r.type = type;
  return r;
}

TEST(ChooseLanAddress, PicksTheAddressTheDefaultRouteLeavesFrom) {
  const RouteEntry loopback = route(32, Ipv4{127, 0, 0, 1}, Ipv4{127, 0, 0, 1}, 1, {}, {}, RT_TABLE_LOCAL, RTN_LOCAL);
  const struct {
    const char* what;
    std::vector<RouteEntry> routes;
    std::optional<Ipv4> expected;
  } rows[] = {
      {"default route names its source",
       {route(24, Ipv4{10, 1, 0, 0}, Ipv4{10, 1, 0, 7}, 3), route(0, {}, Ipv4{192, 0, 2, 9}, 2, Ipv4{192, 0, 2, 1})},
       Ipv4{192, 0, 2, 9}},
      {"default route without source: the link route holding the gateway",
       {route(16, Ipv4{172, 17, 0, 0}, Ipv4{172, 17, 0, 1}, 2), route(0, {}, {}, 2, Ipv4{192, 0, 2, 1}),
        route(24, Ipv4{192, 0, 2, 0}, Ipv4{192, 0, 2, 2}, 2)},
       Ipv4{192, 0, 2, 2}},
      {"default route without gateway: a sourced route on its interface",
       {route(16, Ipv4{172, 17, 0, 0}, Ipv4{172, 17, 0, 1}, 3), route(0, {}, {}, 2),
        route(24, Ipv4{198, 51, 100, 0}, Ipv4{198, 51, 100, 4}, 2)},
       Ipv4{198, 51, 100, 4}},
      {"two default routes: the lower metric wins",
       {route(0, {}, {}, 2, Ipv4{192, 0, 2, 1}, 600), route(0, {}, {}, 3, Ipv4{198, 51, 100, 1}, 100),
        route(24, Ipv4{192, 0, 2, 0}, Ipv4{192, 0, 2, 2}, 2), route(24, Ipv4{198, 51, 100, 0}, Ipv4{198, 51, 100, 4}, 3)},
       Ipv4{198, 51, 100, 4}},
      {"no default route: the first sourced route",
       {loopback, route(24, Ipv4{192, 168, 7, 0}, Ipv4{192, 168, 7, 20}, 2)},
       Ipv4{192, 168, 7, 20}},
      {"a default route of another table is not the machine's",
       {route(0, {}, Ipv4{203, 0, 113, 5}, 4, {}, {}, 200), route(24, Ipv4{192, 168, 7, 0}, Ipv4{192, 168, 7, 20}, 2)},
       Ipv4{192, 168, 7, 20}},
      {"only the local table has an address", {loopback, route(32, Ipv4{10, 0, 0, 3}, Ipv4{10, 0, 0, 3}, 2, {}, {}, RT_TABLE_LOCAL, RTN_LOCAL)},
       Ipv4{10, 0, 0, 3}},
      {"only loopback", {loopback}, std::nullopt},
      {"no routes at all", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(choose_lan_address(row.routes), row.expected);
  }
}

TEST(LanEndpoint, TextAndLoopbackFallback) {
  // No address falls back to loopback; otherwise the address is written as a dotted quad with port
  // 8088.
  EXPECT_EQ(lan_endpoint_for(std::nullopt), "http://127.0.0.1:8088");
  EXPECT_EQ(lan_endpoint_for(Ipv4{192, 0, 2, 2}), "http://192.0.2.2:8088");
  EXPECT_EQ(lan_endpoint_for(Ipv4{10, 0, 0, 255}), "http://10.0.0.255:8088");
}

TEST(LanEndpoint, FromCraftedDumpToText) {
  std::vector<RouteEntry> routes;
  ASSERT_EQ(parse_route_dump(typical_dump(), kSeq, routes), DumpStep::Done);
  // The typical dump's default route has no source, so the link route holding its gateway supplies
  // 192.0.2.2.
  EXPECT_EQ(lan_endpoint_for(choose_lan_address(routes)), "http://192.0.2.2:8088");

  std::vector<std::uint8_t> failed;
  append_error(failed, kSeq, -EACCES);
  routes.clear();
  // A negative errno in an error message fails the dump.
  ASSERT_EQ(parse_route_dump(failed, kSeq, routes), DumpStep::Failed);
}

// ----- The real lookup -----

TEST(LanEndpoint, ThisMachineAnswersAnEndpoint) {
  // Only the form is checked, because the address depends on the machine running the test.
  EXPECT_TRUE(std::regex_match(rt_lan_endpoint(), kEndpointForm)) << rt_lan_endpoint();
}

// A machine whose only interface is loopback (a fresh network namespace,
// first with loopback down, then up) falls back to 127.0.0.1.
TEST(LanEndpoint, LoopbackOnlyMachineFallsBack) {
  const char* probe = VELTRANE_LAN_ENDPOINT_PROBE;
  const struct {
    const char* what;
    std::vector<std::string> argv;
  } rows[] = {
      {"loopback down", {"unshare", "-rn", probe}},
      {"loopback up", {"unshare", "-rn", "sh", "-c", std::string("ip link set lo up && exec ") + probe}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    veltrane::process::SpawnOptions options;
    options.argv = row.argv;
    auto out = veltrane::process::run(options, 10s);
    ASSERT_TRUE(out) << out.error();
    // A failed run with no output means the namespace could not be created here, so the test is
    // skipped rather than failed.
    if (!out->status.success() && out->out.empty()) {
      GTEST_SKIP() << "no network namespace here: " << out->err;
    }
    EXPECT_EQ(out->out, "http://127.0.0.1:8088\n");
  }
}

}  // namespace
