// The numeric text of a socket address with its port, as a host reads back
// where a connection went: "192.0.2.1:80", "[2001:db8::1]:443".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Room for the longest such text with its NUL (58 bytes: eight groups of
// four digits in brackets, a zone of ten digits, a colon and five digits).
constexpr size_t kAddressTextRoom = 72;
// Writes the text of address and port into out (kAddressTextRoom bytes):
// IPv4 in dotted decimal; IPv6 in brackets in the form of RFC 5952 (lower
// case, no leading zeros, the longest run of two or more zero groups as
// "::", an IPv4-mapped address with its IPv4 tail) with "%zone" when it has
// one. Its length.
size_t format_address(const plat_address &address, uint16_t port, char *out);
