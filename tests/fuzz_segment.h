// A shared-memory segment of a fuzz target's own: a private buffer handed to the base library as
// a client's segment (AlShmSetCombo), allocated upwards from its header, whose bytes a target
// changes to what another process of the group could have written there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/al_shm.h"

namespace ntv_fuzz {

class FakeSegment {
 public:
  static constexpr size_t kSize = 256 * 1024;
  // Installs the segment (empty: its header only) for the target's whole run.
  static FakeSegment &Get() {
    static FakeSegment segment;
    return segment;
  }
  char *base() { return bytes_; }
  // What the segment holds now becomes what Restore gives back.
  void Keep() { kept_.assign(bytes_, bytes_ + kSize), kept_next_ = next_; }
  void Restore() {
    std::memcpy(bytes_, kept_.data(), kSize);
    next_ = kept_next_;
  }
  // The input xor-ed into the segment from its header's user area on: the kept records damaged.
  void Damage(const uint8_t *data, size_t size) {
    size_t from = offsetof(ShmSegmentHeader, user_area);
    for (size_t i = 0; i < size && from + i < kSize; ++i) bytes_[from + i] = char(bytes_[from + i] ^ data[i]);
  }

 private:
  FakeSegment() {
    auto *h = reinterpret_cast<ShmSegmentHeader *>(bytes_);
    h->piece_size = uint32_t(kSize);
    h->piece_count = 1;
    static const ShmCombo table = {
        [](int32_t, int32_t, void *, int32_t) { return 1; },
        [] { return 0; },
        [] { return 1; },
        [](int32_t n) -> void * {
          FakeSegment &s = Get();
          size_t want = (size_t(n) + 7) & ~size_t(7);
          if (n < 0 || want > kSize - s.next_) {
            if (s.nomem_) s.nomem_();
            return nullptr;
          }
          char *p = s.bytes_ + s.next_;
          s.next_ += want;
          std::memset(p, 0, want);
          return p;
        },
        [] {},
        [] {},
        [] { return 1; },
        [] {},
        [](int) { return 0; },
        [] {},
        [](int32_t, int32_t) { return 0; },
        []() -> void * { return Get().bytes_; },
        [] { return 0; },
        [](bool (*hook)()) { Get().nomem_ = hook; },
        [] { return 0; },
        []() -> size_t { return kSize; },
    };
    AlShmSetCombo(&table);
  }
  alignas(4096) char bytes_[kSize] = {};
  size_t next_ = sizeof(ShmSegmentHeader);
  std::vector<char> kept_;
  size_t kept_next_ = sizeof(ShmSegmentHeader);
  bool (*nomem_)() = nullptr;
};

}  // namespace ntv_fuzz
