// A connect the system itself gave up on is a time-out; every other failure
// of a connect is a failure.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/platform.h"

TEST(ConnectFailureTest, TheSystemsTimeOutIsATimeOut) {
  struct failure_case {
    const char *what;
    int error;
    int result;
  };
  const failure_case cases[] = {
      {"no answer to the handshake", ETIMEDOUT, kPlatTimedOut},
      {"refused", ECONNREFUSED, kPlatFailed},
      {"no route to the host", EHOSTUNREACH, kPlatFailed},
      {"no route to the network", ENETUNREACH, kPlatFailed},
      {"reset", ECONNRESET, kPlatFailed},
      {"no address of the family", EAFNOSUPPORT, kPlatFailed},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plat_connect_failure(c.error), c.result);
  }
}
