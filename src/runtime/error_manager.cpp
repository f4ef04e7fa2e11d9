// The error manager: facility registration, a stack of error frames, raise
// (which unwinds to the innermost frame by throwing rt_unwind) and report.
// Nothing is printed: the last report is kept for whoever wants to look.
// Frames live on the stacks of the threads that push them, so each thread has
// its own frame stack: client contexts used on different threads at the same
// time never see each other's frames.
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/runtime_internal.h"

namespace {

constexpr int kMaxFacilities = 64;
constexpr int32_t kOwnFacility = 1;  // the manager's own facility handle

struct facility_slot {
  bool used;
  char code[8];
};

// This thread's frames and its last report.
struct thread_frames {
  uint32_t depth;  // the manager's first word: number of frames pushed
  rt_frame *top;
  rt_em_last last;
};

thread_local thread_frames t_frames = {0, nullptr, {0, 0, 0}};

}  // namespace

struct rt_error_manager {
  std::mutex lock;  // guards the facility table: contexts come and go on any thread
  facility_slot facilities[kMaxFacilities];
};

rt_error_manager *rt_em_create() {
  auto *em = new (std::nothrow) rt_error_manager{};
  if (!em) return nullptr;
  em->facilities[kOwnFacility].used = true;
  std::memcpy(em->facilities[kOwnFacility].code, "RTE", 4);
  return em;
}

void rt_em_destroy(rt_error_manager *em) { delete em; }

int32_t rt_em_register(rt_error_manager *em, int, const char *code, const char *, int32_t,
                       int32_t) {
  std::lock_guard<std::mutex> hold(em->lock);
  for (int32_t i = kOwnFacility + 1; i < kMaxFacilities; ++i) {
    facility_slot &slot = em->facilities[i];
    if (slot.used) continue;
    slot.used = true;
    std::strncpy(slot.code, code ? code : "", sizeof slot.code - 1);
    slot.code[sizeof slot.code - 1] = '\0';
    return i;
  }
  return 0;
}

void rt_em_deregister(rt_error_manager *em, int32_t facility) {
  std::lock_guard<std::mutex> hold(em->lock);
  if (facility > kOwnFacility && facility < kMaxFacilities) em->facilities[facility].used = false;
}

void rt_em_report(rt_error_manager *, int32_t facility, int32_t code, int32_t, const int32_t *) {
  t_frames.last.facility = facility;
  t_frames.last.code = code;
  ++t_frames.last.count;
}

void rt_em_raise(rt_error_manager *em, int32_t facility, int32_t code, int32_t cls,
                 const int32_t *args) {
  if (!t_frames.top) {
    rt_em_report(em, facility, code, cls, args);
    return;
  }
  t_frames.top->record = {facility, code, cls, args ? args[0] : 0};
  t_frames.top->raised = true;
#ifdef BEXTA_RAISE_UNWINDS
  throw rt_unwind{code};
#endif
}

void rt_em_push(rt_error_manager *, rt_frame *frame) {
  frame->prev = t_frames.top;
  frame->first_word = ++t_frames.depth;
  t_frames.top = frame;
}

void rt_em_pop(rt_error_manager *, rt_frame *frame) {
  // Popping a frame that is no longer on the stack is harmless.
  for (rt_frame *f = t_frames.top; f; f = f->prev) {
    if (f != frame) continue;
    t_frames.top = frame->prev;
    t_frames.depth = frame->first_word - 1;
    return;
  }
}

uint32_t rt_em_first_word(const rt_error_manager *) { return t_frames.depth; }

rt_frame *rt_em_hide(rt_error_manager *) {
  rt_frame *hidden = t_frames.top;
  t_frames.top = nullptr;
  return hidden;
}

void rt_em_unhide(rt_error_manager *, rt_frame *hidden) { t_frames.top = hidden; }

int32_t rt_em_own_facility(const rt_error_manager *) { return kOwnFacility; }

void rt_em_record_take(rt_error_manager *, rt_error_record *record) {
  t_frames.last.facility = record->facility;
  t_frames.last.code = record->code;
}

void rt_em_record_note(rt_error_manager *, rt_error_record *) { ++t_frames.last.count; }

void rt_em_clear(rt_error_manager *) {}

rt_em_last rt_em_last_report(const rt_error_manager *) { return t_frames.last; }
