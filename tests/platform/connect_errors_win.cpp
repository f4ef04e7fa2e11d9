// The connect errors of Windows Sockets.
#include <winsock.h>

#include "platform/connect_errors.h"

connect_error_codes system_connect_errors() {
  return {WSAETIMEDOUT,   WSAECONNREFUSED, WSAEHOSTUNREACH,
          WSAENETUNREACH, WSAECONNRESET,   WSAEAFNOSUPPORT};
}
