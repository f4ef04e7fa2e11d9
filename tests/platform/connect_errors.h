// The error codes a failed connect gives, as this platform spells them
// (errno, or the Windows Sockets error), for the tests of the seam.
#pragma once

struct connect_error_codes {
  int timed_out;
  int refused;
  int host_unreachable;
  int network_unreachable;
  int reset;
  int no_family;
};

connect_error_codes system_connect_errors();
