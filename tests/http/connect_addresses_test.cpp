// Every address of a name is tried in order, with the most telling reason
// when none takes the connection; IPv6 loopback end to end.
#include <string>
#include <vector>

#include "context/context.h"
#include "http/wire_fixture.h"
#include "runtime/last_error.h"
#include "support/test_socket.h"

namespace {

constexpr int kStallProbeMs = 200;
constexpr int32_t kConnectLimitMs = 300;

// What listens behind one loopback address on the test's one port.
enum address_kind { kOpen, kClosed, kClosedIpv6, kStalled };

plat_address address_of(address_kind kind) {
  static const char *const kTexts[] = {"127.0.0.1", "127.0.0.2", "::1", "127.0.0.3"};
  plat_address_list list{};
  EXPECT_EQ(plat_resolve(kTexts[kind], &list), 1u);
  return list.items[0];
}

// A listener whose queue is full: a further connect waits until it times out.
struct stalled_listener {
  testnet::handle listener = testnet::kNone;
  testnet::handle queued = testnet::kNone;
  bool stalls = false;
  explicit stalled_listener(uint16_t port) {
    listener = testnet::listen_on("127.0.0.3", &port, 0);
    if (listener == testnet::kNone) return;
    plat_address_list list{};
    plat_resolve("127.0.0.3", &list);
    // One connection fills the queue; a second one must then stall.
    plat_socket first = plat_tcp_socket(kPlatIpv4);
    plat_connect(first, &list.items[0], port, kStallProbeMs);
    queued = static_cast<testnet::handle>(first);
    plat_socket probe = plat_tcp_socket(kPlatIpv4);
    stalls = plat_connect(probe, &list.items[0], port, kStallProbeMs) == kPlatTimedOut;
    plat_close(probe);
  }
  ~stalled_listener() {
    plat_close(static_cast<plat_socket>(queued));
    testnet::close(listener);
  }
};

struct address_case {
  const char *what;
  std::vector<address_kind> addresses;
  int connected;
  int32_t reason;
};

const address_case kAddressCases[] = {
    {"the open address alone", {kOpen}, 1, BEXTA_E_NONE},
    {"a closed address, then the open one", {kClosed, kOpen}, 1, BEXTA_E_NONE},
    {"a closed IPv6 address, then the open IPv4 one", {kClosedIpv6, kOpen}, 1, BEXTA_E_NONE},
    {"every address closed", {kClosed, kClosedIpv6}, 0, BEXTA_E_CONNECT},
    {"one that times out, then the open one", {kStalled, kOpen}, 1, BEXTA_E_NONE},
    // The time-out says more than the refusal that came after it.
    {"one that times out, then a closed one", {kStalled, kClosed}, 0, BEXTA_E_CONNECT_TIMEOUT},
    {"a closed one, then one that times out", {kClosed, kStalled}, 0, BEXTA_E_CONNECT_TIMEOUT},
};

using ConnectAddressesTest = WireTest;

TEST_F(ConnectAddressesTest, TriesEachInOrderAndKeepsTheMostTellingReason) {
  scripted_server server({script().hold(), script().hold(), script().hold()});
  stalled_listener stalled(server.port());
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_CONNECT_TIMEOUT_MS, kConnectLimitMs), 1);
  for (const address_case &c : kAddressCases) {
    SCOPED_TRACE(c.what);
    bool needs_stall = false;
    plat_address_list list{};
    for (address_kind kind : c.addresses) {
      needs_stall = needs_stall || kind == kStalled;
      list.items[list.count++] = address_of(kind);
    }
    if (needs_stall && !stalled.stalls) continue;  // no full queue to be had here
    ASSERT_NE(open(server.url()), nullptr);
    set_last_error(ctx, BEXTA_E_NONE);
    EXPECT_EQ(connect_addresses(ctx, req, list, server.port()), c.connected);
    EXPECT_EQ(last_error_of(ctx), c.reason);
    EXPECT_EQ(req->conn.sock != 0, c.connected == 1);
    // The address that took the connection, not the first one tried.
    if (c.connected == 1) {
      EXPECT_EQ(std::string(req->outcome.peer_address),
                "127.0.0.1:" + std::to_string(server.port()));
    }
    close_connection(req);
  }
}

TEST_F(ConnectAddressesTest, ResolvesLiteralsOfBothFamilies) {
  plat_address_list list{};
  ASSERT_EQ(plat_resolve("::1", &list), 1u);
  EXPECT_EQ(list.items[0].family, kPlatIpv6);
  EXPECT_EQ(list.items[0].bytes[15], 1);
  ASSERT_EQ(plat_resolve("127.0.0.1", &list), 1u);
  EXPECT_EQ(list.items[0].family, kPlatIpv4);
  EXPECT_EQ(plat_resolve("no-such-host.invalid", &list), 0u);
  EXPECT_EQ(plat_resolve(nullptr, &list), 0u);
}

// A request to [::1] goes over IPv6, with the address in brackets in Host.
TEST_F(ConnectAddressesTest, AnIpv6UrlReachesAServerOnIpv6Loopback) {
  scripted_server server({script().recv().send(http_response("HTTP/1.1 200 OK", "", "six"))},
                         "::1");
  if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(server.url("/x"), "http://[::1]:" + std::to_string(server.port()) + "/x");
  ASSERT_NE(open(server.url("/x")), nullptr);
  char *body = nullptr;
  int32_t length = 0;
  ASSERT_EQ(bextamr_make_request(ctx, req, &body, &length, 0, 1), BEXTA_COMPLETE);
  EXPECT_EQ(std::string(body, static_cast<size_t>(length)), "six");
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_PEER),
               ("[::1]:" + std::to_string(server.port())).c_str());
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_PEER_ADDRESS),
               ("[::1]:" + std::to_string(server.port())).c_str());
  ASSERT_TRUE(server.wait_done());
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0],
            "GET /x HTTP/1.1\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n\r\n");
}

// A name of the resolver's with two addresses, 127.0.0.1 (the resolver puts
// it first) with nothing listening on the port, and 127.0.0.2 with the
// server: the exchange goes to the second (the CI adds the name to the
// hosts file).
TEST_F(ConnectAddressesTest, ANameWithAClosedAndAnOpenAddress) {
  const char *kName = "bexta-two.test";
  plat_address_list list{};
  if (plat_resolve(kName, &list) < 2) GTEST_SKIP() << kName << " does not resolve to two addresses";
  scripted_server server({script().recv().send(http_response("HTTP/1.1 200 OK", "", "two"))},
                         "127.0.0.2");
  ASSERT_TRUE(server.listening());
  ASSERT_NE(open("http://" + std::string(kName) + ":" + std::to_string(server.port()) + "/"),
            nullptr);
  char *body = nullptr;
  int32_t length = 0;
  ASSERT_EQ(bextamr_make_request(ctx, req, &body, &length, 0, 1), BEXTA_COMPLETE);
  EXPECT_EQ(std::string(body, static_cast<size_t>(length)), "two");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_PEER_ADDRESS),
               ("127.0.0.2:" + std::to_string(server.port())).c_str());
}

}  // namespace
