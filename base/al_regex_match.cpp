// Backtracking matcher of the code of al_regex_compile.cpp and al_like.cpp. A closure consumes
// as many repetitions as it can, keeps their positions on a stack and tries the rest from the
// longest back. Nesting depth, stack size and the number of steps are bounded, so that a pattern
// from a program or an SQL text cannot exhaust the process: such a match is abandoned.
#include <cstring>

#include "base/al_expr.h"
#include "base/al_mem.h"
#include "base/al_regex.h"
#include "base/al_regex_int.h"

const char *yy_match_start = nullptr;
const char *yy_match_end = nullptr;

namespace {

using uchar = unsigned char;

// Limits of one match.
constexpr int kMaxDepth = 4000;             // closures active at once
constexpr int32_t kMaxStack = 1 << 22;      // positions kept at once
constexpr int64_t kMaxSteps = 10'000'000;   // operations, repetitions and retries

// The position stack: max(subject length + 1, 32) entries, grown when closures nest.
const uchar **g_stack = nullptr;
int32_t g_stack_size = 0;

bool GrowStack(int32_t want) {
  if (want <= g_stack_size) return true;
  if (want > kMaxStack) return false;
  int32_t size = g_stack_size ? g_stack_size : 32;
  while (size < want) size = size > kMaxStack / 2 ? kMaxStack : size * 2;
  auto *s = static_cast<const uchar **>(al_alloc(int32_t(size * sizeof(uchar *)), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!s) return false;
  if (g_stack) {
    std::memcpy(s, g_stack, g_stack_size * sizeof(uchar *));
    al_free(g_stack);
  }
  g_stack = s;
  g_stack_size = size;
  return true;
}

class Matcher {
 public:
  bool Advance(const uchar *p, const uchar *s);
  bool abandoned() const { return abandoned_; }

 private:
  int One(uchar base, const uchar *operand, const uchar *s) const;
  bool Abandon() {
    abandoned_ = true;
    return false;
  }

  const uchar *group_start_[RX_MAX_GROUPS] = {};
  const uchar *group_end_[RX_MAX_GROUPS] = {};
  int32_t sp_ = 0;
  int depth_ = 0;
  int64_t steps_ = 0;
  bool abandoned_ = false;
};

// Byte length of an operation's operand.
int OperandLength(uchar base, const uchar *operand) {
  switch (base) {
    case RX_CHAR: return operand[0] == 0x9B ? 4 : 1;
    case RX_ANY: return 0;
    case RX_BYTE_CLASS: return 32;
    case RX_BACKREF: return 1;
    case RX_CLASS:
    case RX_NOT_CLASS:
      return 8 + int(uint32_t(operand[4]) << 24 | uint32_t(operand[5]) << 16 | uint32_t(operand[6]) << 8 |
                     operand[7]);
    default: return -1;
  }
}

// Bytes of the subject that one repetition of the item consumes at s, or -1.
int Matcher::One(uchar base, const uchar *operand, const uchar *s) const {
  int n = RxSubjectLength(s);
  switch (base) {
    case RX_CHAR: {
      int len = operand[0] == 0x9B ? 4 : 1;
      return n == len && std::memcmp(s, operand, len) == 0 ? n : -1;
    }
    case RX_ANY:
      return n ? n : -1;
    case RX_BYTE_CLASS:
      if (!n) return -1;
      if (n == 4) return operand[0] & 1 ? 4 : -1;
      return operand[s[0] >> 3] & (1u << (s[0] & 7)) ? 1 : -1;
    case RX_CLASS:
    case RX_NOT_CLASS: {
      if (!n) return -1;
      uint32_t c = RxCharValue(s, n);
      const uchar *q = operand + 8, *end = operand + OperandLength(base, operand);
      bool in = false;
      while (q < end && !in) {
        int na = q[0] == 0x9B ? 4 : 1;
        int nb = q[na] == 0x9B ? 4 : 1;
        in = c >= RxCharValue(q, na) && c <= RxCharValue(q + na, nb);
        q += na + nb;
      }
      return in == (base == RX_CLASS) ? n : -1;
    }
    case RX_BACKREF: {
      int g = operand[0];
      if (g >= RX_MAX_GROUPS || !group_start_[g] || !group_end_[g] || group_end_[g] < group_start_[g])
        return -1;
      size_t len = size_t(group_end_[g] - group_start_[g]);
      return std::strncmp(reinterpret_cast<const char *>(s), reinterpret_cast<const char *>(group_start_[g]),
                          len) == 0 ? int(len) : -1;
    }
    default:
      return -1;
  }
}

bool Matcher::Advance(const uchar *p, const uchar *s) {
  if (depth_ >= kMaxDepth) return Abandon();
  struct Depth {
    int &d;
    explicit Depth(int &x) : d(++x) {}
    ~Depth() { --d; }
  } depth(depth_);
  for (;;) {
    if (++steps_ > kMaxSteps) return Abandon();
    uchar op = *p++;
    switch (op) {
      case RX_END:
        yy_match_end = reinterpret_cast<const char *>(s);
        return true;
      case RX_END_ANCHOR:
        if (*s) return false;
        continue;
      case RX_GROUP_START:
      case RX_GROUP_END: {
        int g = *p++;
        if (g < RX_MAX_GROUPS) (op == RX_GROUP_START ? group_start_ : group_end_)[g] = s;
        continue;
      }
      default:
        break;
    }
    uchar base = op & ~3, closure = op & 3;
    int len = OperandLength(base, p);
    if (len < 0 || closure == 2) return false;  // not an operation of this matcher
    const uchar *operand = p;
    p += len;
    if (closure == 0) {
      int n = One(base, operand, s);
      if (n < 0) return false;
      s += n;
      continue;
    }
    int least = 0, most = -1;  // -1: no limit
    if (closure == RX_INTERVAL) {
      least = p[0];
      most = p[1] == 255 ? least + RX_OPEN_EXTRA : p[1];
      p += 2;
    }
    for (int i = 0; i < least; ++i) {
      if (++steps_ > kMaxSteps) return Abandon();
      int n = One(base, operand, s);
      if (n < 0) return false;
      s += n;
    }
    const int32_t bottom = sp_;
    auto push = [&](const uchar *at) {
      if (sp_ >= g_stack_size && !GrowStack(sp_ + 1)) return Abandon();
      g_stack[sp_++] = at;
      return true;
    };
    if (!push(s)) return false;
    for (int count = least; most < 0 || count < most; ++count) {
      if (++steps_ > kMaxSteps) return Abandon();
      int n = One(base, operand, s);
      if (n <= 0) break;  // no further repetition (or an empty one, which would repeat forever)
      s += n;
      if (!push(s)) return false;
    }
    for (int32_t i = sp_ - 1; i >= bottom; --i) {
      if (Advance(p, g_stack[i])) {
        sp_ = bottom;
        return true;
      }
      if (abandoned_) return false;
    }
    sp_ = bottom;
    return false;
  }
}

}  // namespace

int yy_expr_match(const char *compiled, const char *subject) {
  const uchar *p = reinterpret_cast<const uchar *>(compiled);
  const uchar *s = reinterpret_cast<const uchar *>(subject);
  size_t length = std::strlen(subject);
  int32_t want = length + 1 > 32 ? int32_t(length + 1 < size_t(kMaxStack) ? length + 1 : kMaxStack) : 32;
  GrowStack(want);
  Matcher m;
  bool found = false;
  const uchar *at = s;
  if (*p == RX_ANCHOR) {
    found = m.Advance(p + 1, s);
  } else if (*p == RX_CHAR) {
    int len = p[1] == 0x9B ? 4 : 1;
    for (; *at && !m.abandoned(); at += RxSubjectLength(at)) {
      if (RxSubjectLength(at) == len && std::memcmp(at, p + 1, len) == 0 && m.Advance(p, at)) {
        found = true;
        break;
      }
    }
  } else {
    for (;; at += RxSubjectLength(at)) {
      if (m.Advance(p, at)) {
        found = true;
        break;
      }
      if (!*at || m.abandoned()) break;
    }
  }
  if (m.abandoned()) {
    yy_message("Regular expression too complex to match: no match assumed");
    expr_err = -1;
    return 0;
  }
  if (found) yy_match_start = reinterpret_cast<const char *>(at);
  return found ? 1 : 0;
}
