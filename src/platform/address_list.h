// Filling a name's address list, the same for both systems' resolvers.
#pragma once

#include <cstring>

#include "platform/platform.h"

// Appends the address (its first 4 bytes for IPv4, 16 for IPv6) and its
// zone; once the list holds kPlatAddressLimit, further addresses are dropped.
inline void plat_add_address(plat_address_list *list, plat_family family, const void *bytes,
                             uint32_t scope) {
  if (list->count == kPlatAddressLimit) return;
  plat_address *to = &list->items[list->count++];
  *to = plat_address{};
  to->family = family;
  std::memcpy(to->bytes, bytes, family == kPlatIpv4 ? 4 : sizeof to->bytes);
  to->scope = scope;
}
