// Our own core runtime: start-up and shut-down counted by users, the memory
// manager, the formatter, the error manager with each thread's frames,
// case-insensitive compares and the constant empty text. The library reaches
// it only through this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---- start and shut-down ----

struct rt_memory_manager;
struct rt_heap;
struct rt_error_manager;
struct rt_formatter;

struct rt_root {
  rt_memory_manager *mem_mgr;
  rt_error_manager *err_mgr;
};

// Whether the runtime runs; read without the lock.
bool rt_running();
// Starts the runtime when it is down and counts one more user, in one step
// under the runtime's lock; null when it cannot start.
rt_root *rt_take_root();
// Drops one user; the runtime really stops with the last one.
void rt_shutdown();

int rt_strnicmp(const char *a, const char *b, size_t n);
int rt_stricmp(const char *a, const char *b);
extern const char rt_empty_text[];

// ---- memory manager ----

rt_heap *rt_mm_default_heap(rt_memory_manager *mm);
// Null when the block cannot be had (or is larger than any block may be).
void *rt_mm_alloc(rt_heap *heap, size_t size);
// Null, keeping the old block, when it cannot grow; a null block is allocated.
void *rt_mm_realloc(rt_heap *heap, void *block, size_t new_size);
// 0, or -1 for a null or foreign block (or a refused release).
int rt_mm_release(rt_heap *heap, void *block);
// Blocks handed out and not yet released (tests compare it before and after).
long rt_mm_live_blocks();

#ifdef BEXTA_FAULT_INJECTION
enum rt_mm_op { kMmAlloc = 0, kMmRealloc = 1, kMmRelease = 2 };
// The nth call (1-based) of that operation from now on fails; 0 disarms.
void rt_mm_fail_nth(rt_mm_op op, long n);
// Calls left before the armed failure; 0 once it has fired or when disarmed.
long rt_mm_fail_remaining(rt_mm_op op);
// Allocations so far; a mark for rt_mm_reclaim_since.
unsigned long rt_mm_serial();
// Releases every live block allocated after the mark and gives their number.
// For tests only: a refused release leaves its block, and a release of a
// whole record that stops there leaves the blocks it had not yet reached.
long rt_mm_reclaim_since(unsigned long serial);
#endif

// ---- formatter ----

// A typed argument: (type code, value); a list ends with type code 0.
enum rt_arg_type : int32_t { kArgEnd = 0, kArgInt = 1, kArgText = 25 };
struct rt_targ {
  int32_t type;
  const char *text;
  int32_t number;
};
inline rt_targ rt_arg(const char *text) { return {kArgText, text, 0}; }
inline rt_targ rt_arg(char *text) { return {kArgText, text, 0}; }
inline rt_targ rt_arg(int32_t number) { return {kArgInt, nullptr, number}; }
template <typename... A>
std::array<rt_targ, sizeof...(A) + 1> rt_args(A... a) {
  return {rt_arg(a)..., rt_targ{kArgEnd, nullptr, 0}};
}

constexpr int32_t kFmtNoRoom = -11;
// The formatter; it keeps no state, so one serves every runtime context.
rt_formatter *rt_fmt_obtain();
// Prints with %s, %d and %%; the count written, or kFmtNoRoom when the text
// and its NUL do not fit in room bytes.
int32_t rt_fmt_print(rt_formatter *formatter, char *dest, int32_t room, const char *format,
                     const rt_targ *args);

// ---- error manager ----

struct rt_error_record {
  int32_t facility;
  int32_t code;
};

struct rt_frame {
  uint32_t first_word;  // the manager's depth when the frame was pushed
  rt_error_record record;
  rt_frame *prev;
  bool raised;  // a raise reached this frame
};

// With a frame pushed, records the error in the innermost frame and marks it
// raised; otherwise reports the error. Always returns: the caller passes the
// failure on.
void rt_em_raise(rt_error_manager *em, int32_t facility, int32_t code);
// Keeps the error as this thread's last report.
void rt_em_report(rt_error_manager *em, int32_t facility, int32_t code);
void rt_em_push(rt_error_manager *em, rt_frame *frame);
// Pops the given frame and every frame above it.
void rt_em_pop(rt_error_manager *em, rt_frame *frame);
uint32_t rt_em_first_word(const rt_error_manager *em);
// Whether a raise marked frame or a frame pushed above it and never popped
// (a frame whose body an exception left counts for the one below).
bool rt_em_raised_since(const rt_error_manager *em, const rt_frame *frame);
// Hides this thread's frames until rt_em_unhide: a raise meanwhile is
// reported and returns, as with no frame pushed. Gives what to hand back.
rt_frame *rt_em_hide(rt_error_manager *em);
void rt_em_unhide(rt_error_manager *em, rt_frame *hidden);
// The facility the manager reports its own errors in.
int32_t rt_em_own_facility(const rt_error_manager *em);

// The last error reported or raised without a frame on this thread, for
// tests and debugging.
struct rt_em_last {
  int32_t facility;
  int32_t code;
  long count;
};
rt_em_last rt_em_last_report(const rt_error_manager *em);
