// Creating and destroying request handles.
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "request/request_fixture.h"
#include "support/test_socket.h"

namespace {

// Declines whatever it is asked. The mode test only needs the context's routine pointers to be
// set, not any bytes from them.
bexta_status BEXTA_CALL serve_nothing(bexta_ctx *, bexta_request *, char **, int32_t *, int32_t) {
  return BEXTA_NOT_HANDLED;
}

// Gives every owned field of the handle that creation leaves empty a block
// (texts, pending bytes, entry arrays), as an exchange would.
void own_a_block_in_every_field(bexta_rtctx *rt, bexta_request *req) {
  // The list holds the addresses of the fields, so copy_text stores each new block in the handle
  // itself.
  for (char **text : {&req->settings.user, &req->settings.password, &req->auth.realm,
                      &req->auth.nonce, &req->auth.opaque, &req->auth.stale, &req->auth.host,
                      &req->resp.reason, &req->resp.transfer_encoding, &req->resp.body_buf})
    copy_text(rt, text, "owned");
  copy_text(rt, &req->conn.pending_buf, "pending bytes");
  // The position points into pending_buf and is not a block of its own. "pending bytes" has 13
  // characters, so position 3 with length 10 ends exactly at the end of the text.
  req->conn.pending_pos = req->conn.pending_buf + 3;
  req->conn.pending_len = 10;
  req->settings.headers = bexence_create_entryarr(rt);
  req->settings.form = bexence_create_entryarr(rt);
  req->resp.headers = bexence_create_entryarr(rt);
  // With an entry inside, releasing the response headers has to free the array's contents as well
  // as the array.
  bexenae_add_entry(req->resp.headers, "Server", -1, "test", -1, 0);
}

}  // namespace

using CreateRequest = CtxTest;

TEST_F(CreateRequest, FreshHandle) {
  bexta_request *req = bextacr_create_request(ctx, "http://h.test:81/a/b?c");
  ASSERT_NE(req, nullptr);
  EXPECT_STREQ(req->settings.url, "http://h.test:81/a/b?c");
  EXPECT_STREQ(req->settings.host, "h.test");
  EXPECT_EQ(req->settings.port, 81);
  EXPECT_STREQ(req->settings.path, "/a/b?c");
  EXPECT_EQ(req->settings.method, BEXTA_METHOD_GET);
  EXPECT_STREQ(kMethodNames[req->settings.method], "GET");
  EXPECT_EQ(req->settings.mode, kModeEngine);
  // A socket value of 0 stands for no connection, here and in the check of a released connection
  // further down.
  EXPECT_EQ(req->conn.sock, 0u);
  EXPECT_STREQ(req->resp.status, "");
  EXPECT_STREQ(req->resp.version, "");
  EXPECT_EQ(req->settings.user, nullptr);
  EXPECT_EQ(req->auth.host, nullptr);
  EXPECT_EQ(req->settings.headers, nullptr);
  EXPECT_EQ(req->settings.form, nullptr);
  EXPECT_EQ(req->resp.headers, nullptr);
  EXPECT_EQ(req->conn.pending_buf, nullptr);
  EXPECT_EQ(req->settings.post_length, 0);
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

// Blanks around the URL go, as the leading ones always did; a control byte
// or DEL within it is refused; a space is %-encoded and the fragment dropped,
// since neither may reach the request line.
TEST_F(CreateRequest, UrlsAsTheRequestKeepsThem) {
  struct url_case {
    std::string given;
    const char *url;  // null: refused
    const char *path;
  };
  const std::vector<url_case> cases = {
      {" \t\n http://h/p \t", "http://h/p", "/p"},
      {"http://h/trail  ", "http://h/trail", "/trail"},
      {"http://h/a b?c d", "http://h/a%20b?c%20d", "/a%20b?c%20d"},
      {"http://h/echo?h=1#frag", "http://h/echo?h=1", "/echo?h=1"},
      {"http://h#frag", "http://h", "/"},
      {"http://h:8080/#", "http://h:8080/", "/"},
      {"http://h/\xc3\xa9\"<>", "http://h/\xc3\xa9\"<>", "/\xc3\xa9\"<>"},
      {"http://h/a\r\nX-Injected: 1", nullptr, nullptr},
      {"http://h/a\nb", nullptr, nullptr},
      {"http://h/a\tb", nullptr, nullptr},
      {"http://h/a?\x01", nullptr, nullptr},
      {"http://h/a\x7f", nullptr, nullptr},
      {"http://h\r\nHost: evil/", nullptr, nullptr},
      {"http://h\x1b/", nullptr, nullptr},
      {"http://h/a#\r\n", nullptr, nullptr},
      {" \t ", nullptr, nullptr},
  };
  for (const url_case &c : cases) {
    // PrintToString writes control bytes as escapes, which keeps the trace of a failing case
    // readable.
    SCOPED_TRACE(testing::PrintToString(c.given));
    bexta_request *req = bextacr_create_request(ctx, c.given.c_str());
    if (!c.url) {
      EXPECT_EQ(req, nullptr);
      // A null handle does not tell why creation failed, so the reason is read from the context.
      // There is nothing to destroy in this case.
      EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_URL);
      continue;
    }
    ASSERT_NE(req, nullptr);
    EXPECT_STREQ(req->settings.url, c.url);
    EXPECT_STREQ(req->settings.path, c.path);
    EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
  }
}

TEST_F(CreateRequest, DispatchRoutineChoosesTheMode) {
  // The mode is checked right after creation, so both routines have to be in the context before
  // the handle is made.
  ctx->dispatch = serve_nothing;
  ctx->fetch_more = serve_nothing;
  bexta_request *req = bextacr_create_request(ctx, "http://h/");
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->settings.mode, kModeDispatch);
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

// These tests start without a handle, unlike those built on RequestTest, so the count of live
// blocks can be compared with 0 itself and not with an earlier count.
TEST_F(CreateRequest, RefusedTextsLeaveNothingBehind) {
  const char *const refused[] = {nullptr,   "",          " \t\n",       "httpx://h/",
                                 "ftp://h", "/relative", "\rhttp://h/", "http:/h"};
  for (const char *url : refused) {
    EXPECT_EQ(bextacr_create_request(ctx, url), nullptr) << (url ? url : "(null)");
    EXPECT_EQ(live_blocks(), 0) << (url ? url : "(null)");
  }
}

TEST_F(CreateRequest, NullContext) {
  EXPECT_EQ(bextacr_create_request(nullptr, "http://h/"), nullptr);
}

TEST_F(CreateRequest, AllocationFailures) {
  bexta_request *req = nullptr;
  // The leading blanks make creation trim the URL as well as split it, so the sweep covers both on
  // the way to a finished handle.
  sweep_alloc_failures({[] {}, [&] { req = bextacr_create_request(ctx, "  http://h.test:82/p"); },
                        [&](bool failed) {
                          if (failed) {
                            EXPECT_EQ(req, nullptr);
                          }
                          if (!failed) {
                            // ASSERT_NE returns from this lambda only, so the clean-up step has to
                            // cope with a null handle by itself.
                            ASSERT_NE(req, nullptr);
                          }
                        },
                        [&] {
                          if (req) bextadr_destroy_request(ctx, req);
                          // Cleared so that the next run's check cannot mistake a handle already
                          // destroyed for a new one.
                          req = nullptr;
                        }});
}

using DestroyRequest = RequestTest;

// Destroying a null handle succeeds as long as there is a context. Without a context the call
// fails whatever the handle is, and it must leave a real handle alone, since TearDown still
// destroys it.
TEST_F(DestroyRequest, NullHandleAndNullContext) {
  EXPECT_EQ(bextadr_destroy_request(ctx, nullptr), 1);
  EXPECT_EQ(bextadr_destroy_request(nullptr, nullptr), 0);
  EXPECT_EQ(bextadr_destroy_request(nullptr, req), 0);
  EXPECT_STREQ(req->settings.host, "origin.test");  // untouched
}

TEST_F(DestroyRequest, ReleasesEverythingTheHandleOwns) {
  own_a_block_in_every_field(rt, req);
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
  req = nullptr;  // the fixture's leak check proves every block went back
}

// Uses a real loopback connection, because only the other end can show that the socket was closed
// and not merely forgotten.
TEST_F(DestroyRequest, ClosesAnOpenConnection) {
  uint16_t port = 0;
  testnet::handle listener = testnet::listen_loopback(&port);
  ASSERT_NE(listener, testnet::kNone);
  plat_address_list loopback{};
  ASSERT_EQ(plat_resolve("127.0.0.1", &loopback), 1u);
  plat_socket sock = plat_tcp_socket(kPlatIpv4);
  ASSERT_NE(sock, 0u);
  // Connecting before accepting works on one thread: the system completes the connection from the
  // listener's queue.
  ASSERT_EQ(plat_connect(sock, &loopback.items[0], port, 0), 0);
  testnet::handle peer = testnet::accept_for(listener, 5000);
  ASSERT_NE(peer, testnet::kNone);
  // From here on the handle owns the socket, so the test closes only the peer and the listener
  // itself.
  req->conn.sock = sock;

  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
  // Keeps TearDown from destroying the handle a second time.
  req = nullptr;
  char byte = 0;
  // Receiving 0 bytes is how TCP reports an orderly close by the other side.
  EXPECT_EQ(testnet::recv_for(peer, &byte, 1, 5000), 0) << "the peer should see the close";
  testnet::close(peer);
  testnet::close(listener);
}

using PendingBytes = RequestTest;

TEST_F(PendingBytes, DropReleasesAndClears) {
  copy_text(rt, &req->conn.pending_buf, "left over");
  // "left over" has 9 characters: 4 are taken as consumed and 5 remain. Since the position points
  // into the buffer, it must be cleared together with it or it would dangle.
  req->conn.pending_pos = req->conn.pending_buf + 4;
  req->conn.pending_len = 5;
  drop_pending(ctx, req);
  EXPECT_EQ(req->conn.pending_buf, nullptr);
  EXPECT_EQ(req->conn.pending_pos, nullptr);
  EXPECT_EQ(req->conn.pending_len, 0u);
  drop_pending(ctx, req);  // nothing pending: nothing to do
  EXPECT_EQ(req->conn.pending_buf, nullptr);
}

// Works on a second handle made anew in the prepare step, because the fixture's own handle must
// survive for TearDown.
TEST_F(DestroyRequest, UnderAllocationFailures) {
  bexta_request *other = nullptr;
  bexta_status result = 9;
  sweep_alloc_failures({[&] {
                          other = bextacr_create_request(ctx, "http://other.test/");
                          ASSERT_NE(other, nullptr);
                          // Credentials and a header array give the handle more to release than
                          // the texts of its URL.
                          bextasai_set_auth_info(ctx, other, "u", "p");
                          other->resp.headers = bexence_create_entryarr(rt);
                        },
                        [&] { result = bextadr_destroy_request(ctx, other); },
                        [&](bool failed) {
                          EXPECT_FALSE(failed) << "destroying allocates nothing";
                          EXPECT_EQ(result, 1);
                        }});
}

using RequestParts = RequestTest;

// Each part's release clears its own fields and no other part's, and a
// second release of a cleared part finds nothing to do.
TEST_F(RequestParts, EachReleaseClearsItsOwnPart) {
  // The URL, host and path already come from creation; the helper fills the other owned fields, so
  // the checks below start from a handle with something in all four parts.
  own_a_block_in_every_field(rt, req);

  auto settings_set = [&] {
    return req->settings.url && req->settings.host && req->settings.path && req->settings.user &&
           req->settings.password && req->settings.headers && req->settings.form;
  };
  auto auth_set = [&] {
    return req->auth.realm && req->auth.nonce && req->auth.opaque && req->auth.stale &&
           req->auth.host;
  };
  // The buffer is the only block the helper gives the connection; the socket and TLS fields stay
  // empty, so they cannot show whether the part is still untouched.
  auto conn_set = [&] { return req->conn.pending_buf != nullptr; };
  auto resp_set = [&] {
    return req->resp.reason && req->resp.transfer_encoding && req->resp.body_buf &&
           req->resp.headers;
  };
  auto settings_clear = [&] {
    return !req->settings.url && !req->settings.host && !req->settings.path &&
           !req->settings.user && !req->settings.password && !req->settings.headers &&
           !req->settings.form;
  };
  auto auth_clear = [&] {
    return !req->auth.realm && !req->auth.nonce && !req->auth.opaque && !req->auth.stale &&
           !req->auth.host;
  };
  auto conn_clear = [&] {
    return !req->conn.pending_buf && !req->conn.pending_pos && req->conn.pending_len == 0 &&
           !req->conn.tls && !req->conn.tls_block && req->conn.sock == 0;
  };
  auto resp_clear = [&] {
    return !req->resp.reason && !req->resp.transfer_encoding && !req->resp.body_buf &&
           !req->resp.headers;
  };

  ASSERT_TRUE(settings_set() && auth_set() && conn_set() && resp_set());
  // The parts are released one after another, and after each release the parts still to come must
  // be whole. The second pass runs on fields already cleared, where a pointer left behind would be
  // freed twice.
  for (int twice = 0; twice < 2; ++twice) {
    release_response(rt, &req->resp);
    EXPECT_TRUE(resp_clear());
    EXPECT_TRUE(settings_set() && auth_set() && conn_set());
  }
  for (int twice = 0; twice < 2; ++twice) {
    release_connection(rt, &req->conn);
    EXPECT_TRUE(conn_clear());
    EXPECT_TRUE(settings_set() && auth_set());
  }
  for (int twice = 0; twice < 2; ++twice) {
    release_auth_state(rt, &req->auth);
    EXPECT_TRUE(auth_clear());
    EXPECT_TRUE(settings_set());
  }
  for (int twice = 0; twice < 2; ++twice) {
    release_settings(rt, &req->settings);
    EXPECT_TRUE(settings_clear());
  }
  EXPECT_EQ(live_blocks(), 1) << "the record alone is left";
  // The record with its parts released is still a handle to destroy.
}
