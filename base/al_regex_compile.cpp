// Regular-expression compiler: a pattern into matcher code (operations in al_regex_int.h), with
// the numbered compile errors. Groups cannot nest; `{n,m}` intervals and `*` modify the item
// before them; a class with an extended character is written as a list of pairs.
#include <cstring>
#include <iterator>

#include "base/al_devtools.h"
#include "base/al_expr.h"
#include "base/al_regex.h"
#include "base/al_regex_int.h"

namespace {

// Translates a pattern from left to right into operation bytes, written directly into the caller's
// buffer. The main loop emits one item at a time and remembers where its code starts, because a
// following closure or interval alters that operation byte in place. Bracket expressions are
// scanned twice, first to choose between a bit map and a pair list, then to fill it. Any error
// prints its numbered message, sets expr_err and throws, and the entry function turns that into a
// null result.
struct ErrorText {
  int number;
  const char *text;
};
const ErrorText kErrors[] = {
    {11, "Overflow in {n,m}"},
    {16, "Non-digit in {n,m}"},
    {25, "\\<nr> not found"},
    {36, "Newline error"},
    {41, "NUL (\\0) character"},
    {42, "non-matching ')'"},
    {43, "number of '(' larger than 9"},
    {44, "{n,m} too much comma's"},
    {46, "{n,m} range error n > m"},
    {49, "\\0 or \\n in bracket RE"},
    {50, "Buffer overflow"},
    {60, "Range error in bracket (start>end)"},
    {61, "Invalid escape sequence"},
};
static_assert(std::size(kErrors) == 13);

using uchar = unsigned char;

struct Failed {};  // raised on a compile error after its message

class Compiler {
 public:
  Compiler(const char *pattern, char *out, const char *end)
      : pattern_(pattern), p_(reinterpret_cast<const uchar *>(pattern)),
        out_(reinterpret_cast<uchar *>(out)), end_(reinterpret_cast<const uchar *>(end)) {}

  uchar *Run();

 private:
  // Does not return, so code behind a failed check can assume the check held.
  void Fail(int number) {
    RxError(number, pattern_);
    throw Failed{};
  }
  void Put(uchar b) {
    if (out_ >= end_) Fail(50);
    *out_++ = b;
  }
  void PutChar(const uchar *c, int n) {
    for (int i = 0; i < n; ++i) Put(c[i]);
  }
  // Stores the highest byte first. It does no bounds check, so the four bytes must have been
  // reserved with Put.
  void Put32(uint32_t v, uchar *at) {
    for (int i = 0; i < 4; ++i) at[i] = uchar(v >> (24 - 8 * i));
  }
  // Reads one character (after an escape: n is the newline) into c; returns its length.
  int ReadMember(uchar c[4]);
  int Number();
  void Interval(uchar *last);
  void Class();

  const char *pattern_;
  const uchar *p_;
  uchar *out_;
  const uchar *end_;
  int opened_ = 0, closed_ = 0;
  // Needs no check of its own: Run refuses a group once opened_ has reached RX_MAX_GROUPS.
  int open_stack_[RX_MAX_GROUPS];
  int open_depth_ = 0;
};

// A backslash makes the next character an ordinary member, so "\]" does not close the class and
// "\-" forms no range.
int Compiler::ReadMember(uchar c[4]) {
  if (*p_ == '\\' && p_[1]) {
    ++p_;
    if (*p_ == 'n') {
      ++p_;
      c[0] = '\n';
      return 1;
    }
  }
  int n = RxCharLength(p_);
  if (n == 0 || *p_ == '\n') Fail(49);
  std::memcpy(c, p_, n);
  p_ += n;
  return n;
}

uchar *Compiler::Run() {
  if (!*p_ || *p_ == '\n') {
    // An empty pattern writes nothing, so the pointer returned here is the start of the buffer.
    if (out_ < end_ && *out_) return out_;  // the pattern compiled earlier into this buffer
    Fail(41);
  }
  if (*p_ == '^') {
    Put(RX_ANCHOR);
    ++p_;
  }
  // Null means there is nothing to repeat; a '*' or '{' at the start is therefore an ordinary
  // character.
  uchar *last = nullptr;
  for (;;) {
    if (out_ >= end_) Fail(50);
    int n = RxCharLength(p_);
    if (n == 0 || *p_ == '\n') {
      Put(RX_END);
      return out_;
    }
    uchar c = *p_;
    uchar *item = out_;
    switch (c) {
      case '.':
        ++p_;
        Put(RX_ANY);
        last = item;
        continue;
      case '*':
        // Setting the bit again changes nothing, so "a**" compiles like "a*".
        if (last && *last != RX_GROUP_START && *last != RX_GROUP_END) {
          ++p_;
          *last |= RX_STAR;
          continue;
        }
        break;
      case '$':
        // Elsewhere than at the end '$' stands for itself.
        if (!p_[1] || p_[1] == '\n') {
          ++p_;
          Put(RX_END_ANCHOR);
          last = nullptr;
          continue;
        }
        break;
      case '[':
        ++p_;
        Class();
        last = item;
        continue;
      case '(':
        if (opened_ == RX_MAX_GROUPS) Fail(43);
        ++p_;
        Put(RX_GROUP_START);
        Put(uchar(opened_));
        open_stack_[open_depth_++] = opened_++;
        last = item;
        continue;
      case ')':
        // In "((a)" the first ')' finds two groups opened and none closed, 0 + 1 != 2, so nesting
        // ends in error 42.
        if (open_depth_ == 0 || closed_ + 1 != opened_) Fail(42);
        ++p_;
        Put(RX_GROUP_END);
        Put(uchar(open_stack_[--open_depth_]));
        ++closed_;
        last = item;
        continue;
      case '{':
        // An interval needs an item that carries no closure yet; a group start or end is no
        // item the matcher can repeat, so there the brace is an ordinary character.
        if (last && *last != RX_GROUP_START && *last != RX_GROUP_END && !(*last & RX_STAR)) {
          ++p_;
          Interval(last);
          continue;
        }
        break;
      case '\\':
        ++p_;
        if (!*p_ || *p_ == '\n') Fail(36);
        if (*p_ == 'n') {
          ++p_;
          Put(RX_CHAR);
          Put('\n');
          last = item;
          continue;
        }
        if (*p_ >= '1' && *p_ <= '9') {
          int g = *p_++ - '1';
          // Only a closed group can be referred to: "(a)\1" stores index 0, while "(a\1)" fails.
          if (g >= closed_) Fail(25);
          Put(RX_BACKREF);
          Put(uchar(g));
          last = item;
          continue;
        }
        // The length is taken again, because p_ has moved from the backslash to the character that
        // is to be literal.
        n = RxCharLength(p_);
        if (n == 0) Fail(36);
        break;
      default:
        break;
    }
    Put(RX_CHAR);
    PutChar(p_, n);
    p_ += n;
    last = item;
  }
}

int Compiler::Number() {
  if (*p_ < '0' || *p_ > '9') Fail(*p_ ? 16 : 11);
  int n = 0;
  while (*p_ >= '0' && *p_ <= '9') {
    // Digits stop adding up once the value passes 255, so a long number cannot overflow; it still
    // fails below.
    if (n <= 255) n = n * 10 + (*p_ - '0');
    ++p_;
  }
  if (n > 255) Fail(11);
  return n;
}

// "{3}" stores 3 and 3, "{2,5}" stores 2 and 5, and "{2,}" stores 2 and 255. The counts land right
// behind the item, as its code is the last written.
void Compiler::Interval(uchar *last) {
  int n = Number(), m = n;
  if (*p_ == ',') {
    ++p_;
    if (*p_ == ',') Fail(44);
    if (*p_ == '}') {
      m = 255;
    } else {
      m = Number();
      if (*p_ == ',') Fail(44);
      if (m < n) Fail(46);
    }
  } else if (*p_ != '}') {
    Fail(*p_ ? 16 : 11);
  }
  if (*p_ != '}') Fail(11);
  ++p_;
  *last = uchar(*last + RX_INTERVAL);
  Put(uchar(n));
  Put(uchar(m));
}

void Compiler::Class() {
  bool negated = *p_ == '^';
  if (negated) ++p_;
  // First pass: find the closing bracket and whether any member is an extended character.
  bool wide = false;
  for (const uchar *q = p_; ; ) {
    // A bracket in first place is a member, so "[]a]" holds ']' and 'a'. The second pass keeps the
    // same rule through its first flag.
    if (*q == ']' && q != p_) break;
    if (*q == '\\' && q[1]) ++q;
    int n = RxCharLength(q);
    if (n == 0 || *q == '\n') Fail(49);
    wide |= n == 4;
    q += n;
  }
  const bool refuse_reversed = dt_at_least_76();
  uchar map[32] = {};
  uchar *head = nullptr;
  uint32_t count = 0;
  if (wide) {
    // The head is 9 bytes: the operation, the pair count and the byte length of the pairs. Both
    // numbers are zero until the members have been read.
    head = out_;
    Put(negated ? RX_NOT_CLASS : RX_CLASS);
    for (int i = 0; i < 8; ++i) Put(0);
  } else if (end_ - out_ < 33) {
    Fail(50);
  }
  auto add_pair = [&](const uchar *a, int na, const uchar *b, int nb) {
    if (wide) {
      PutChar(a, na);
      PutChar(b, nb);
      ++count;
      return;
    }
    // One bit per byte value: 'a' is 97, thus bit 1 of byte 12, and "[a-c]" sets that byte to
    // 0x0E. The unsigned counter can pass 255 and end the loop.
    for (unsigned c = a[0]; c <= b[0]; ++c) map[c >> 3] |= uchar(1u << (c & 7));
  };
  bool first = true;
  while (!(*p_ == ']' && !first)) {
    first = false;
    uchar a[4], b[4];
    int na = ReadMember(a);
    // A '-' just before the closing bracket is an ordinary member.
    if (*p_ == '-' && p_[1] != ']' && p_[1]) {
      ++p_;
      int nb = ReadMember(b);
      // When a reversed range is not refused, only its two ends become members: "[z-a]" holds 'z'
      // and 'a'.
      if (RxCharValue(a, na) > RxCharValue(b, nb)) {
        if (refuse_reversed) Fail(60);
        if (wide) RxError(60, pattern_, true);
        add_pair(a, na, a, na);
        add_pair(b, nb, b, nb);
      } else {
        add_pair(a, na, b, nb);
      }
    } else {
      add_pair(a, na, a, na);
    }
  }
  ++p_;  // the closing bracket
  if (wide) {
    Put32(count, head + 1);
    // A pair "a-c" and a single extended character, stored as a pair with itself, give count 2 and
    // length 2 + 8 = 10.
    Put32(uint32_t(out_ - head - 9), head + 5);
    return;
  }
  if (negated) {
    for (uchar &b : map) b = uchar(~b);
    map[0] |= 1;
  }
  Put(RX_BYTE_CLASS);
  for (uchar b : map) Put(b);
}

}  // namespace

void RxError(int number, const char *pattern, bool warning) {
  const char *text = "";
  for (const ErrorText &e : kErrors)
    if (e.number == number) text = e.text;
  yy_message("Regular expression %s nr %d (%s) in '%s'\n", warning ? "warning" : "error", number, text,
             pattern);
  // A warning sets expr_err too, although the compilation goes on and may succeed.
  expr_err = number;
}

// After a failure out may hold the beginning of the new code, so an earlier pattern in it is lost.
char *yy_expr_compile_low_level(const char *pattern, char *out, const char *out_end) {
  try {
    return reinterpret_cast<char *>(Compiler(pattern, out, out_end).Run());
  } catch (const Failed &) {
    return nullptr;
  }
}
