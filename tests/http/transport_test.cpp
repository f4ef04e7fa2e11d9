// Connecting, sending and receiving over real loopback sockets.
#include <atomic>
#include <string>
#include <thread>

#include "http/wire_fixture.h"
#include "runtime/last_error.h"
#include "support/test_socket.h"

namespace {

class TransportTest : public WireTest {
 protected:
  std::string receive(uint32_t count, int32_t *result) {
    std::string out(count, '\0');
    *result = receive_bytes(ctx, req, &out[0], count);
    out.resize(*result > 0 ? static_cast<size_t>(*result) : 0);
    return out;
  }
};

// ---- connect_server ----

TEST_F(TransportTest, ConnectRefusesPortsOutsideSixteenBits) {
  // URLs with such ports are refused before; a port set some other way is
  // still refused here.
  for (int32_t port : {0, 70000, -80, 65616}) {
    SCOPED_TRACE(port);
    ASSERT_NE(open("http://127.0.0.1:80/"), nullptr);
    req->settings.port = port;
    EXPECT_EQ(connect_server(ctx, req), 0);
    EXPECT_EQ(req->conn.sock, 0u);
  }
}

TEST_F(TransportTest, ConnectToUnresolvableHostFailsWithoutSocket) {
  scripted_server server({script().hold()});
  connect_to(server);
  ASSERT_NE(req->conn.sock, 0u);
  // The same handle pointed at a name that does not resolve: the old
  // connection is closed and no new one is made.
  release_owned(rt, &req->settings.host);
  copy_text(rt, &req->settings.host, "no-such-host.invalid");
  EXPECT_EQ(connect_server(ctx, req), 0);
  EXPECT_EQ(req->conn.sock, 0u);
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
}

TEST_F(TransportTest, ConnectClosesTheOldSocketFirst) {
  scripted_server server({script().hold(), script().hold()});
  connect_to(server);
  ASSERT_EQ(connect_server(ctx, req), 1);
  EXPECT_NE(req->conn.sock, 0u);
  // The first connection ends as soon as the second is made, not at its time-out.
  for (int i = 0; i < 500 && server.connections() < 2; ++i) testnet::sleep_ms(10);
  close_connection(req);
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
  EXPECT_EQ(server.connections(), 2);
}

// Every address tried has a socket of its own, closed as soon as it fails.
TEST_F(TransportTest, FailedConnectLeavesNoSocket) {
  uint16_t port = testnet::closed_port();
  ASSERT_NE(open("http://127.0.0.1:" + std::to_string(port) + "/"), nullptr);
  EXPECT_EQ(connect_server(ctx, req), 0);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_CONNECT);
  EXPECT_EQ(req->conn.sock, 0u);
}

TEST_F(TransportTest, ThroughTheProxyOnlyTheProxyIsResolved) {
  scripted_server proxy({script().recv().send("HTTP/1.1 204 No Content\r\n\r\n").close()});
  ASSERT_EQ(bextasp_set_proxy(ctx, ("127.0.0.1:" + std::to_string(proxy.port())).c_str()), 1);
  ASSERT_NE(open("http://origin.invalid/x"), nullptr);
  req->conn.via_proxy = 1;
  ASSERT_EQ(connect_server(ctx, req), 1);
  ASSERT_EQ(framed(0, [&] { return send_request(ctx, req); }), 1);
  EXPECT_TRUE(proxy.wait_done());
  ASSERT_EQ(proxy.received().size(), 1u);
  EXPECT_EQ(proxy.received()[0],
            "GET http://origin.invalid/x HTTP/1.1\r\nHost: origin.invalid:80\r\n\r\n");
}

TEST_F(TransportTest, ProxyPortOutsideSixteenBitsIsRefused) {
  ASSERT_EQ(bextasp_set_proxy(ctx, "127.0.0.1:70000"), 1);
  ASSERT_NE(open("http://127.0.0.1:80/"), nullptr);
  req->conn.via_proxy = 1;
  EXPECT_EQ(connect_server(ctx, req), 0);
  EXPECT_EQ(req->conn.sock, 0u);
}

// ---- send_request ----

TEST_F(TransportTest, SendWritesTheComposedRequest) {
  scripted_server server({script().recv().close()});
  connect_to(server, "/a");
  ASSERT_EQ(framed(0, [&] { return send_request(ctx, req); }), 1);
  EXPECT_TRUE(server.wait_done());
  EXPECT_EQ(server.received().at(0),
            "GET /a HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
}

// A request far larger than the socket buffers: the reader holds back at
// first, so the sender blocks (and may be handed partial sends), and the
// text must still arrive whole and in order.
TEST_F(TransportTest, LargeRequestGoesOutWholeAndInOrder) {
  testnet::startup();
  uint16_t port = 0;
  testnet::handle listener = testnet::listen_loopback(&port);
  std::string got;
  std::thread reader([&] {
    testnet::handle s = testnet::accept_for(listener, 10000);
    if (s == testnet::kNone) return;
    testnet::sleep_ms(300);
    char buf[65536];
    int n;
    while ((n = testnet::recv_for(s, buf, sizeof buf, 10000)) > 0) got.append(buf, n);
    testnet::close(s);
  });
  ASSERT_NE(open("http://127.0.0.1:" + std::to_string(port) + "/big"), nullptr);
  entry_pairs headers;
  for (int i = 0; i < 64; ++i)
    headers.emplace_back("X-Fill-" + std::to_string(i),
                         std::string(30000, static_cast<char>('a' + i % 26)));
  req->settings.headers = entryarr_of(rt, headers);
  ASSERT_EQ(connect_server(ctx, req), 1);
  char *expected = framed(static_cast<char *>(nullptr), [&] { return compose_request(ctx, req); });
  ASSERT_NE(expected, nullptr);
  std::string want(expected);
  heap_free(rt, expected);
  EXPECT_EQ(framed(0, [&] { return send_request(ctx, req); }), 1);
  close_connection(req);
  reader.join();
  testnet::close(listener);
  EXPECT_GT(want.size(), 64u * 30000u);
  EXPECT_TRUE(got == want) << "received " << got.size() << " of " << want.size() << " bytes";
}

TEST_F(TransportTest, SendWithoutConnectionFailsAndReleasesTheText) {
  ASSERT_NE(open("http://127.0.0.1/"), nullptr);
  EXPECT_EQ(framed(0, [&] { return send_request(ctx, req); }), 0);
  // The fixture's leak check shows the text went back to the heap.
}

TEST_F(TransportTest, SendSweepLeaksNothing) {
  ASSERT_NE(open("http://127.0.0.1/"), nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "user", "pw"), 1);
  // The URL a send notes for the host is the handle's to keep.
  sweep_alloc_failures({[] {}, [&] { framed(0, [&] { return send_request(ctx, req); }); },
                        [](bool) {}, [&] { release_outcome(rt, &req->outcome); }});
}

// ---- receive_bytes ----

TEST_F(TransportTest, FewerThanPendingLeavesTheRestPending) {
  ASSERT_NE(open("http://127.0.0.1/"), nullptr);  // no socket: a read of it would fail
  set_pending("abcdef");
  int32_t n;
  EXPECT_EQ(receive(4, &n), "abcd");
  EXPECT_EQ(n, 4);
  EXPECT_EQ(pending(), "ef");
  EXPECT_EQ(receive(2, &n), "ef");
  EXPECT_EQ(req->conn.pending_buf, nullptr);
  EXPECT_EQ(req->conn.pending_pos, nullptr);
  EXPECT_EQ(req->conn.pending_len, 0u);
}

TEST_F(TransportTest, MoreThanPendingReadsOnlyTheRestFromTheSocket) {
  scripted_server server({script().send("defgh").send("XYZ").hold()});
  connect_to(server);
  set_pending("abc");
  int32_t n;
  EXPECT_EQ(receive(8, &n), "abcdefgh");
  EXPECT_EQ(req->conn.pending_buf, nullptr);
  EXPECT_EQ(receive(3, &n), "XYZ");
  close_connection(req);
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
}

TEST_F(TransportTest, PeerClosingEarlyGivesFewerBytes) {
  scripted_server server({script().send("hel").pause(50).send("lo").close(), script().close()});
  connect_to(server);
  int32_t n;
  EXPECT_EQ(receive(100, &n), "hello");
  EXPECT_EQ(n, 5);
  ASSERT_EQ(connect_server(ctx, req), 1);
  EXPECT_EQ(receive(100, &n), "");
  EXPECT_EQ(n, 0);
}

TEST_F(TransportTest, ReceiveErrorGivesMinusOneAndReleasesPending) {
  ASSERT_NE(open("http://127.0.0.1/"), nullptr);
  set_pending("ab");
  int32_t n;
  receive(10, &n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(req->conn.pending_buf, nullptr);
}

// ---- receive_available ----

TEST_F(TransportTest, AvailableGivesPendingAloneThenOneRead) {
  scripted_server server({script().send("socket").hold()});
  connect_to(server);
  set_pending("pend");
  char buf[64];
  EXPECT_EQ(receive_available(ctx, req, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "pe");
  EXPECT_EQ(receive_available(ctx, req, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "nd");
  EXPECT_EQ(req->conn.pending_buf, nullptr);
  // One read: what has arrived, without waiting for more or for the close.
  int32_t n = receive_available(ctx, req, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("socket", n));
  close_connection(req);
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
}

TEST_F(TransportTest, AvailableReportsCloseAndError) {
  scripted_server server({script().close()});
  connect_to(server);
  char buf[8];
  // An empty pending buffer (a body that decoded to nothing) is dropped and
  // the socket is read.
  req->conn.pending_buf = req->conn.pending_pos = static_cast<char *>(heap_alloc(rt, 1));
  req->conn.pending_len = 0;
  EXPECT_EQ(receive_available(ctx, req, buf, sizeof buf), 0);
  EXPECT_EQ(req->conn.pending_buf, nullptr);
  close_connection(req);
  EXPECT_EQ(req->conn.sock, 0u);
  EXPECT_EQ(receive_available(ctx, req, buf, sizeof buf), -1);
}

}  // namespace
