// The error manager: a stack of error frames, raise (which marks the
// innermost frame and returns) and report. Nothing is printed: the last report is kept for whoever
// wants to look. Frames live on the stacks of the threads that push them, so each thread has its
// own frame stack: client contexts used on different threads at the same time never see each
// other's frames.
#include <new>

#include "runtime/runtime_internal.h"

namespace {

constexpr int32_t kOwnFacility = 1;

// This thread's frames and its last report.
struct thread_frames {
  uint32_t depth;  // the manager's first word: number of frames pushed
  rt_frame *top;
  rt_em_last last;
};

thread_local thread_frames t_frames = {0, nullptr, {0, 0, 0}};

}  // namespace

// All its state is per thread; the manager itself only marks a running runtime.
struct rt_error_manager {};

rt_error_manager *rt_em_create() { return new (std::nothrow) rt_error_manager{}; }

void rt_em_destroy(rt_error_manager *em) { delete em; }

void rt_em_report(rt_error_manager *, int32_t facility, int32_t code) {
  t_frames.last.facility = facility;
  t_frames.last.code = code;
  ++t_frames.last.count;
}

void rt_em_raise(rt_error_manager *em, int32_t facility, int32_t code) {
  if (!t_frames.top) {
    rt_em_report(em, facility, code);
    return;
  }
  t_frames.top->record = {facility, code};
  t_frames.top->raised = true;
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

bool rt_em_raised_since(const rt_error_manager *, const rt_frame *frame) {
  for (const rt_frame *f = t_frames.top; f; f = f->prev) {
    if (f->raised) return true;
    if (f == frame) return false;
  }
  return frame->raised;
}

rt_frame *rt_em_hide(rt_error_manager *) {
  rt_frame *hidden = t_frames.top;
  t_frames.top = nullptr;
  return hidden;
}

void rt_em_unhide(rt_error_manager *, rt_frame *hidden) { t_frames.top = hidden; }

int32_t rt_em_own_facility(const rt_error_manager *) { return kOwnFacility; }

rt_em_last rt_em_last_report(const rt_error_manager *) { return t_frames.last; }
