// A request body source for tests, through the public interface only: it
// hands out its pieces one a call (cut to the room it is given), or a run of
// pattern bytes in full rooms, and counts its calls and start-overs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bexta.h"

struct test_source {
  std::vector<std::string> pieces;
  // With no pieces: this many bytes of 'a' to 'z' over and over.
  uint64_t generated = 0;
  bool can_restart = true;
  int abort_at_call = -1;  // answers -1 on this call (counted from 0)
  bool overfill = false;   // claims one byte more than its room
  // What happened.
  int calls = 0;
  int restarts = 0;
  uint64_t given = 0;
  size_t largest_room = 0;

  void attach(bexta_ctx *ctx, bexta_request *req, int64_t length) {
    bextasbs_set_body_source(ctx, req, &test_source::call, this, length);
  }
  // Everything the source gives in one run.
  std::string content() const {
    if (pieces.empty()) {
      std::string all(static_cast<size_t>(generated), '\0');
      for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>('a' + i % 26);
      return all;
    }
    std::string all;
    for (const std::string &p : pieces) all += p;
    return all;
  }

  static int32_t BEXTA_CALL call(void *user, char *buffer, int32_t room) {
    return static_cast<test_source *>(user)->answer(buffer, room);
  }

 private:
  int32_t answer(char *buffer, int32_t room) {
    if (!buffer) {
      if (room != 0 || !can_restart) return -1;
      ++restarts;
      next_ = offset_ = 0;
      given = 0;
      return 0;
    }
    int call_index = calls++;
    if (static_cast<size_t>(room) > largest_room) largest_room = static_cast<size_t>(room);
    if (call_index == abort_at_call || room <= 0) return -1;
    if (overfill) return room + 1;
    size_t n = pieces.empty() ? next_generated(buffer, static_cast<size_t>(room))
                              : next_piece(buffer, static_cast<size_t>(room));
    given += n;
    return static_cast<int32_t>(n);
  }
  size_t next_piece(char *buffer, size_t room) {
    if (next_ == pieces.size()) return 0;
    const std::string &p = pieces[next_];
    size_t n = p.size() - offset_ < room ? p.size() - offset_ : room;
    std::memcpy(buffer, p.data() + offset_, n);
    offset_ += n;
    if (offset_ == p.size()) {
      ++next_;
      offset_ = 0;
    }
    return n;
  }
  size_t next_generated(char *buffer, size_t room) {
    uint64_t left = generated - offset_;
    size_t n = left < room ? static_cast<size_t>(left) : room;
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (offset_ + i) % 26);
    offset_ += n;
    return n;
  }
  size_t next_ = 0;
  uint64_t offset_ = 0;
};
