// A client context with a zeroed request record whose text fields the test
// fills with heap copies; everything still set is released before the leak
// check of the base fixture.
#pragma once

#include <functional>
#include <string>

#include "auth/auth.h"
#include "bexut.h"
#include "support/bexta_test.h"

class AuthTest : public CtxTest {
 protected:
  void TearDown() override {
    char **fields[] = {&req.settings.url,  &req.settings.host,     &req.settings.path,
                       &req.settings.user, &req.settings.password, &req.auth.realm,
                       &req.auth.nonce,    &req.auth.opaque,       &req.auth.stale};
    for (char **field : fields) release(field);
    CtxTest::TearDown();
  }

  // Replaces a field of the record with a heap copy of text (or null).
  void set(char **field, const char *text) {
    release(field);
    copy_text(rt, field, text);
  }
  void set(char **field, const std::string &text) { set(field, text.c_str()); }

  void release(char **field) {
    if (*field) heap_free(rt, *field);
    *field = nullptr;
  }

  // The text of a value handed out with its length, released here; the
  // length must be the text's.
  std::string take_value(int32_t length, char *value) {
    EXPECT_NE(value, nullptr);
    if (!value) return {};
    std::string text = value;
    EXPECT_EQ(static_cast<size_t>(length), text.size());
    heap_free(rt, value);
    return text;
  }

  // Sweeps the allocations (or with kMmRealloc the growths) of make(&value)
  // inside an error frame: a round whose armed failure fires hands out no
  // value, the last one expected.
  void sweep_value(const std::function<int32_t(char **)> &make, const char *expected,
                   rt_mm_op op = kMmAlloc) {
    char *value = nullptr;
    int32_t length = -1;
    sweep_alloc_failures(
        {[] {}, [&] { length = run_in_frame(rt, int32_t(-1), [&] { return make(&value); }); },
         [&](bool failed) {
           if (failed) {
             EXPECT_EQ(length, -1);
             EXPECT_EQ(value, nullptr);
           } else {
             EXPECT_STREQ(value, expected);
           }
         },
         [&] {
           if (value) heap_free(rt, value);
           value = nullptr;
         }},
        op);
  }

  bexta_request req{};
};
