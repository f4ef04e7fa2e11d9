// A client context with a zeroed request record whose text fields the test
// fills with heap copies; everything still set is released before the leak
// check of the base fixture.
#pragma once

#include <string>

#include "auth/auth.h"
#include "bexut.h"
#include "support/bexta_test.h"

class AuthTest : public CtxTest {
 protected:
  void TearDown() override {
    char **fields[] = {&req.url,   &req.host,  &req.path,   &req.user, &req.password,
                       &req.realm, &req.nonce, &req.opaque, &req.stale};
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

  bexta_request req{};
};
