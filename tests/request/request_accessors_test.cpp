// Reading status, version, reason, realm and response headers from a handle.
#include <climits>
#include <cstring>

#include "request/request_fixture.h"

using Accessors = RequestTest;

// Status and version are buffers inside the handle, so they read as empty text before an exchange;
// reason and realm are pointers to separate blocks and read as null.
TEST_F(Accessors, BeforeAnyExchange) {
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_STATUS), "");
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_VERSION), "");
  EXPECT_EQ(bextagi_get_info(ctx, req, BEXTA_INFO_REASON), nullptr);
  EXPECT_EQ(bextagi_get_info(ctx, req, BEXTA_INFO_REALM), nullptr);
  EXPECT_EQ(bextaghv_get_header_val(ctx, req, "Content-Length"), nullptr);
  // Seeded with its own address, a value that is not null, so the null found below proves that the
  // call wrote to it. Having no headers yet is no failure: the call still returns 1.
  bexen_entryarr *headers = reinterpret_cast<bexen_entryarr *>(&headers);
  EXPECT_EQ(bextagph_get_parsed_header(ctx, req, &headers), 1);
  EXPECT_EQ(headers, nullptr);
}

TEST_F(Accessors, InformationTypes) {
  std::strcpy(req->resp.status, "401");
  std::strcpy(req->resp.version, "1.1");
  copy_text(rt, &req->resp.reason, "Unauthorized");
  copy_text(rt, &req->auth.realm, "private area");
  // EXPECT_EQ on char pointers compares addresses, so these two checks require the handle's own
  // buffer back, not a copy. The result is good only as long as the handle lives.
  EXPECT_EQ(bextagi_get_info(ctx, req, BEXTA_INFO_STATUS), req->resp.status);
  EXPECT_EQ(bextagi_get_info(ctx, req, BEXTA_INFO_VERSION), req->resp.version);
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_REASON), "Unauthorized");
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_REALM), "private area");
  // Types beyond the known four must give null. UINT32_MAX covers a range check done on signed
  // numbers, where it would turn into -1 and pass as small.
  for (uint32_t type : {4u, 5u, 255u, UINT32_MAX})
    EXPECT_EQ(bextagi_get_info(ctx, req, type), nullptr);
  EXPECT_EQ(bextagi_get_info(nullptr, req, BEXTA_INFO_STATUS), nullptr);
  EXPECT_EQ(bextagi_get_info(ctx, nullptr, BEXTA_INFO_STATUS), nullptr);
}

TEST_F(Accessors, HeaderValues) {
  req->resp.headers = bexence_create_entryarr(rt);
  bexenae_add_entry(req->resp.headers, "Content-Length", -1, "12", -1, 0);
  bexenae_add_entry(req->resp.headers, "Set-Cookie", -1, "a=1", -1, 0);
  bexenae_add_entry(req->resp.headers, "Set-Cookie", -1, "b=2", -1, 0);
  bexenae_add_entry(req->resp.headers, "X-Empty", -1, "", 0, 0);
  EXPECT_STREQ(bextaghv_get_header_val(ctx, req, "content-length"), "12");
  // Of two entries with the same name, the one added last is found, and letter case is ignored.
  EXPECT_STREQ(bextaghv_get_header_val(ctx, req, "SET-COOKIE"), "b=2");
  // An empty value comes back as "", which lets a caller tell a header that is present but empty
  // from one that is absent, which gives null.
  EXPECT_STREQ(bextaghv_get_header_val(ctx, req, "X-Empty"), "");
  // The whole name has to match: neither a shorter beginning nor a longer name finds
  // "Content-Length".
  EXPECT_EQ(bextaghv_get_header_val(ctx, req, "Content"), nullptr);
  EXPECT_EQ(bextaghv_get_header_val(ctx, req, "Content-Length2"), nullptr);
  EXPECT_EQ(bextaghv_get_header_val(ctx, req, nullptr), nullptr);
  EXPECT_EQ(bextaghv_get_header_val(nullptr, req, "Content-Length"), nullptr);
  EXPECT_EQ(bextaghv_get_header_val(ctx, nullptr, "Content-Length"), nullptr);

  bexen_entryarr *headers = nullptr;
  EXPECT_EQ(bextagph_get_parsed_header(ctx, req, &headers), 1);
  // This is the handle's own array. Destroying the handle releases it, so a caller must not.
  EXPECT_EQ(headers, req->resp.headers);
}

TEST_F(Accessors, ParsedHeaderNeedsAPlace) {
  EXPECT_EQ(bextagph_get_parsed_header(ctx, req, nullptr), 0);
  bexen_entryarr *headers = nullptr;
  EXPECT_EQ(bextagph_get_parsed_header(nullptr, req, &headers), 0);
  EXPECT_EQ(bextagph_get_parsed_header(ctx, nullptr, &headers), 0);
}

TEST_F(Accessors, UnderAllocationFailures) {
  copy_text(rt, &req->resp.reason, "OK");
  req->resp.headers = bexence_create_entryarr(rt);
  bexenae_add_entry(req->resp.headers, "Server", -1, "test", -1, 0);
  const char *reason = nullptr;
  const char *server = nullptr;
  bexen_entryarr *headers = nullptr;
  // Reason and headers are built before the sweep, so only the three accessor calls run under it.
  // No cleanup callable is passed because the calls leave nothing to undo.
  sweep_alloc_failures({[] {},
                        [&] {
                          reason = bextagi_get_info(ctx, req, BEXTA_INFO_REASON);
                          server = bextaghv_get_header_val(ctx, req, "server");
                          bextagph_get_parsed_header(ctx, req, &headers);
                        },
                        [&](bool failed) {
                          EXPECT_FALSE(failed) << "the accessors allocate nothing";
                          EXPECT_STREQ(reason, "OK");
                          EXPECT_STREQ(server, "test");
                          EXPECT_EQ(headers, req->resp.headers);
                        }});
}
