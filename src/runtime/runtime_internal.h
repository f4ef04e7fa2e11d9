// Pieces of the core runtime that only the runtime's own files share.
#pragma once

#include "runtime/core_runtime.h"

rt_memory_manager *rt_mm_create();
void rt_mm_destroy(rt_memory_manager *mm);
rt_error_manager *rt_em_create();
void rt_em_destroy(rt_error_manager *em);
