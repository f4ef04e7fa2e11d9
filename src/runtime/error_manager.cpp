// The error manager: facility registration, a stack of error frames, raise
// (which unwinds to the innermost frame by throwing rt_unwind) and report.
// Nothing is printed: the last report is kept for whoever wants to look.
#include <cstring>
#include <new>

#include "runtime/runtime_internal.h"

namespace {

constexpr int kMaxFacilities = 64;
constexpr int32_t kOwnFacility = 1;  // the manager's own facility handle

struct facility_slot {
  bool used;
  char code[8];
};

}  // namespace

struct rt_error_manager {
  uint32_t depth;  // the manager's first word: number of frames pushed
  rt_frame *top;
  facility_slot facilities[kMaxFacilities];
  rt_em_last last;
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
  if (facility > kOwnFacility && facility < kMaxFacilities) em->facilities[facility].used = false;
}

void rt_em_report(rt_error_manager *em, int32_t facility, int32_t code, int32_t,
                  const int32_t *) {
  em->last.facility = facility;
  em->last.code = code;
  ++em->last.count;
}

void rt_em_raise(rt_error_manager *em, int32_t facility, int32_t code, int32_t cls,
                 const int32_t *args) {
  if (!em->top) {
    rt_em_report(em, facility, code, cls, args);
    return;
  }
  em->top->record = {facility, code, cls, args ? args[0] : 0};
  throw rt_unwind{code};
}

void rt_em_push(rt_error_manager *em, rt_frame *frame) {
  frame->prev = em->top;
  frame->first_word = ++em->depth;
  em->top = frame;
}

void rt_em_pop(rt_error_manager *em, rt_frame *frame) {
  // Popping a frame that is no longer on the stack is harmless.
  for (rt_frame *f = em->top; f; f = f->prev) {
    if (f != frame) continue;
    em->top = frame->prev;
    em->depth = frame->first_word - 1;
    return;
  }
}

uint32_t rt_em_first_word(const rt_error_manager *em) { return em->depth; }

int32_t rt_em_own_facility(const rt_error_manager *) { return kOwnFacility; }

void rt_em_record_take(rt_error_manager *em, rt_error_record *record) {
  em->last.facility = record->facility;
  em->last.code = record->code;
}

void rt_em_record_note(rt_error_manager *em, rt_error_record *) { ++em->last.count; }

void rt_em_clear(rt_error_manager *) {}

rt_em_last rt_em_last_report(const rt_error_manager *em) { return em->last; }
