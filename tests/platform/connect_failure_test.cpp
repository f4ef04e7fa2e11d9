// A connect the system itself gave up on is a time-out; every other failure
// of a connect is a failure.
#include <gtest/gtest.h>

#include "platform/connect_errors.h"
#include "platform/platform.h"

TEST(ConnectFailureTest, TheSystemsTimeOutIsATimeOut) {
  const connect_error_codes codes = system_connect_errors();
  struct failure_case {
    const char *what;
    int error;
    int result;
  };
  const failure_case cases[] = {
      {"no answer to the handshake", codes.timed_out, kPlatTimedOut},
      {"refused", codes.refused, kPlatFailed},
      {"no route to the host", codes.host_unreachable, kPlatFailed},
      {"no route to the network", codes.network_unreachable, kPlatFailed},
      {"reset", codes.reset, kPlatFailed},
      {"no address of the family", codes.no_family, kPlatFailed},
      {"no error the socket could give", 0, kPlatFailed},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plat_connect_failure(c.error), c.result);
  }
}
