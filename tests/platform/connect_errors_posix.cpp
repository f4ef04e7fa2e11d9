// The connect errors of POSIX systems.
#include <cerrno>

#include "platform/connect_errors.h"

connect_error_codes system_connect_errors() {
  return {ETIMEDOUT, ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ECONNRESET, EAFNOSUPPORT};
}
