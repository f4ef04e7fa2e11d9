// Advice on large heap blocks for Windows: none is given.
#include "platform/platform.h"

void plat_advise_large_block(void *, size_t) {}
