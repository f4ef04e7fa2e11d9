// A connect that Windows Sockets gave up on is a time-out; every other
// failure of a connect is a failure.
#include <gtest/gtest.h>
#include <winsock.h>

#include "platform/platform.h"

TEST(ConnectFailureTest, TheSystemsTimeOutIsATimeOut) {
  struct failure_case {
    const char *what;
    int error;
    int result;
  };
  const failure_case cases[] = {
      {"no answer to the handshake", WSAETIMEDOUT, kPlatTimedOut},
      {"refused", WSAECONNREFUSED, kPlatFailed},
      {"no route to the host", WSAEHOSTUNREACH, kPlatFailed},
      {"no route to the network", WSAENETUNREACH, kPlatFailed},
      {"reset", WSAECONNRESET, kPlatFailed},
      {"no address of the family", WSAEAFNOSUPPORT, kPlatFailed},
      {"no error the socket could give", 0, kPlatFailed},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plat_connect_failure(c.error), c.result);
  }
}
