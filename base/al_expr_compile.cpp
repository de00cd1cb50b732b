// Expression compiler: scans a text into the token array and text pool of one block (layout in
// al_expr.h), compiling string literals after `in` into matcher code; and yy_message, the one
// message channel of the language.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/debug_bits.h"
#include "base/al_atof.h"
#include "base/al_expr_int.h"
#include "base/al_mem.h"
#include "base/al_regex.h"
#include "base/services.h"

// Becomes -1 when a compile overflows, when an evaluation meets a syntax error, or when `$$` is
// used without a value. yy_expr_compile clears it but Evaluate does not, so success in a later
// evaluation leaves an earlier failure standing.
int32_t expr_err = 0;
int32_t yy_binary_length = 0;
int (*yy_message_hook)(const char *message) = nullptr;

// A hook, when set, takes the message in place of stderr, and its return value goes back to the
// caller; without one the result is 0. The debug trace is written in both cases.
int yy_message(const char *format, ...) {
  char buf[2048];  // a longer message is cut at the end
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (vsh_debug_flags & DBG_YY) std::fprintf(stderr, "YY: %s\n", buf);
  if (yy_message_hook) return yy_message_hook(buf);
  std::fprintf(stderr, "%s\n", buf);
  return 0;
}

namespace {

constexpr int kMaxChars = 32767;  // characters of the text that are scanned

bool IsDigit(TssWchar c) { return c >= '0' && c <= '9'; }
bool IsNameStart(TssWchar c) {
  // 0xD7 and 0xF7 are the multiplication and division signs in the middle of the Latin-1 letters,
  // so they cannot be part of a name. Values from 0x9B000000 up are the characters that PutTss
  // writes as four bytes; they all count as letters.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x9B000000u ||
         (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}
bool IsNamePart(TssWchar c) { return IsNameStart(c) || IsDigit(c) || c == '.' || c == '$'; }

// One character as TSS bytes; the length.
int PutTss(TssWchar c, char *out) {
  if (c < 0x9B000000u) {
    out[0] = char(c);
    return 1;
  }
  // The high byte goes first: 0x9B010203 becomes the bytes 9B 01 02 03.
  for (int k = 0; k < 4; ++k) out[k] = char(c >> (24 - 8 * k));
  return 4;
}

class Scanner {
 public:
  Scanner(YyToken *tokens, int ntokens, char *pool, size_t pool_size)
      : first_(tokens), tok_(tokens), tok_end_(tokens + ntokens - 1), pool_(pool), pp_(pool), pool_end_(pool + pool_size - 1) {}

  // 1 or 2 for the constant expressions, else 0 with the block size.
  int Run(const char *text, int n, size_t *size);
  int ntokens() const { return int(tok_ - first_) + 1; }
  size_t pool_used() const { return size_t(pp_ - pool_); }

 private:
  // The token stored (the end token is not counted), or null when the area is full.
  YyToken *Store(int32_t code) {
    if (tok_ > tok_end_) {
      overflow_tokens_ = true;
      return nullptr;
    }
    last_code_ = code;
    tok_->code = code;
    // tok_ stays on the end token, which is why ntokens() adds one and tok_ - first_ counts only
    // the tokens before the end.
    return code == YYT_END ? tok_ : tok_++;
  }
  // Copies bytes and a NUL to the pool; the offset of the copy.
  size_t PoolText(const char *bytes, size_t n) {
    size_t at = pool_used();
    if (pp_ + n + 1 > pool_end_) {
      // The 0 returned here is also a valid offset, so callers have to go by overflow_pool_ and
      // not by the result.
      overflow_pool_ = true;
      return 0;
    }
    std::memcpy(pp_, bytes, n);
    pp_[n] = 0;
    pp_ += n + 1;
    return at;
  }
  void StoreText(int32_t code, size_t at) {
    // The final block does not exist yet, so the pointer field holds a pool offset until
    // yy_expr_compile turns it into an address.
    if (YyToken *t = Store(code)) t->value.text = reinterpret_cast<char *>(at);
  }
  size_t Number(const TssWchar *w, size_t i);
  size_t Name(const TssWchar *w, size_t i);
  size_t String(const TssWchar *w, size_t i);

  YyToken *first_, *tok_, *tok_end_;
  char *pool_, *pp_, *pool_end_;
  char *scratch_ = nullptr;
  int32_t last_code_ = 0;
  bool overflow_tokens_ = false, overflow_pool_ = false;
  bool ended_ = false;
};

// Returns the index behind the number, or i when there is none. An exponent is only looked for
// after a fraction: `1.5e3` is one real, but `1e3` is the integer 1 followed by the name `e3`.
size_t Scanner::Number(const TssWchar *w, size_t i) {
  size_t j = i;
  while (IsDigit(w[j])) ++j;
  size_t digits_end = j;
  bool real = false;
  if (w[j] == '.' && IsDigit(w[j + 1])) {
    j += 1;
    while (IsDigit(w[j])) ++j;
    real = true;
    if (w[j] == 'e' || w[j] == 'E') {
      size_t k = j + 1;
      if (w[k] == '+' || w[k] == '-') ++k;
      if (IsDigit(w[k])) {
        while (IsDigit(w[k])) ++k;
        j = k;
      } else {
        // `1.5e` therefore stores the integer 1 and scanning resumes at the dot. `.5e` has no
        // leading digits, so nothing is stored and Run takes the dot as a character of its own.
        real = false;  // an exponent without a digit: only the leading digits are a number
      }
    }
  }
  if (!real) {
    if (digits_end == i) return i;  // not a number
    j = digits_end;
  }
  for (size_t k = i; k < j; ++k) scratch_[k - i] = char(w[k]);
  scratch_[j - i] = 0;
  double d = al_atof(scratch_);
  // Digits beyond the int32_t range become a real: 3000000000 is stored as 3000000000.0. Testing
  // the double first keeps the strtol result within int32_t.
  if (!real && std::fabs(d) <= 2147483647.0) {
    if (YyToken *t = Store(YYT_INTEGER)) t->value.lval = int32_t(std::strtol(scratch_, nullptr, 10));
  } else if (YyToken *t = Store(YYT_REAL)) {
    t->value.dval = d;
  }
  return j;
}

size_t Scanner::Name(const TssWchar *w, size_t i) {
  size_t n = 0;
  for (; IsNamePart(w[i]); ++i) n += PutTss(w[i], scratch_ + n);
  size_t at = PoolText(scratch_, n);
  int32_t code = YYT_NAME;
  // After an overflow the offset is not that of this name, so the bytes there must be neither
  // case-converted nor looked up.
  if (!overflow_pool_) {
    al_text.strncase(pool_ + at, int(n), 0);
    code = YyKeywordCode(pool_ + at);
  }
  StoreText(code, at);
  return i;
}

size_t Scanner::String(const TssWchar *w, size_t i) {
  size_t n = 0;
  for (++i;; ++i) {
    if (!w[i]) {  // unterminated: the text ends here
      Store(YYT_END);
      ended_ = true;
      return i;
    }
    if (w[i] == '"') {
      // Two quotes inside a literal stand for one: `"a""b"` gives a"b.
      if (w[i + 1] != '"') break;
      ++i;
    }
    n += PutTss(w[i], scratch_ + n);
  }
  scratch_[n] = 0;
  // A stored pattern leaves YYT_PATTERN in last_code_, so each literal directly behind it is
  // compiled too. A literal that does not compile is stored as a string, which ends the chain.
  if (last_code_ == YYT_IN || last_code_ == YYT_PATTERN) {
    size_t at = pool_used();
    char *end = yy_expr_compile_low_level(scratch_, pp_, pool_end_);
    if (end) {
      pp_ = end;
      StoreText(YYT_PATTERN, at);
      return i + 1;
    }
    std::memset(pp_, 0, size_t(pool_end_ - pp_));  // no half-written pattern is left for reuse
  }
  StoreText(YYT_STRING, PoolText(scratch_, n));
  return i + 1;
}

int Scanner::Run(const char *text, int n, size_t *size) {
  if (!*text) return 1;
  scratch_ = static_cast<char *>(al_alloc(n, AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  // n is the text length plus two, so zeroed elements remain behind the last character; they end
  // the scan and keep the look-ahead at w[i + 1] inside the array.
  auto *w = static_cast<TssWchar *>(al_alloc(int32_t(n * sizeof(TssWchar)), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  al_text.mbstowcs_nb(kMaxChars, w, text, n - 1);
  size_t i = 0;
  while (!ended_ && !overflow_tokens_) {
    while (w[i] == ' ' || w[i] == '\t') ++i;
    TssWchar c = w[i], d = c ? w[i + 1] : 0;
    if (!c) {
      Store(YYT_END);
      break;
    }
    if (IsDigit(c) || (c == '.' && IsDigit(d))) {
      size_t j = Number(w, i);
      if (j != i) {
        i = j;
        continue;
      }
    }
    if (IsNameStart(c)) {
      i = Name(w, i);
      continue;
    }
    if (c == '"') {
      i = String(w, i);
      continue;
    }
    // The scanner rejects nothing: a character without a case, or a lone `$`, is stored under its
    // own value and left to the parser.
    int32_t code = int32_t(c);
    int len = 1;
    switch (c) {
      case ':': code = d == '=' ? (len = 2, YYT_ASSIGN) : YYT_COLON; break;
      // Two-character comparisons are accepted in either order: `=>` equals `>=`, `=<` equals `<=`
      // and `><` equals `<>`.
      case '=': code = d == '>' ? (len = 2, YYT_GE) : d == '<' ? (len = 2, YYT_LE) : YYT_EQ; break;
      case '<': code = d == '=' ? (len = 2, YYT_LE) : d == '>' ? (len = 2, YYT_NE) : YYT_LT; break;
      case '>': code = d == '=' ? (len = 2, YYT_GE) : d == '<' ? (len = 2, YYT_NE) : YYT_GT; break;
      case '$': if (d == '$') { code = YYT_DOLLARS; len = 2; } break;
      case '?': code = YYT_QUESTION; break;
      case '+': code = YYT_PLUS; break;
      case '-': code = YYT_MINUS; break;
      case '&': code = YYT_CONCAT; break;
      case '*': code = YYT_TIMES; break;
      case ',': code = YYT_COMMA; break;
      case '^': code = YYT_POWER; break;
      case '(': code = YYT_LPAREN; break;
      case ')': code = YYT_RPAREN; break;
      case '[': code = YYT_LBRACKET; break;
      case ']': code = YYT_RBRACKET; break;
      case ';': code = YYT_SEMICOLON; break;
      case '/': code = YYT_DIVIDE; break;
      case '\\': code = YYT_MOD; break;
      default: break;
    }
    Store(code);
    i += len;
  }
  al_free(w);
  al_free(scratch_);
  // A lone 0 or 1 needs no block: 0 returns 1 and 1 returns 2, with *size left as it was.
  if (!overflow_tokens_ && tok_ - first_ == 1 && first_->code == YYT_INTEGER &&
      (first_->value.lval == 0 || first_->value.lval == 1))
    return first_->value.lval == 0 ? 1 : 2;
  if (overflow_pool_) yy_message("Overflow of expression compilation save buffer");
  if (overflow_tokens_) yy_message("Overflow of expression compilation token buffer");
  if (overflow_pool_ || overflow_tokens_) {
    // The code that reaches the caller is the bare end token, which evaluates as a syntax error.
    expr_err = -1;
    tok_ = first_;
    tok_->code = YYT_END;
    pp_ = pool_;
  }
  *size = size_t(ntokens()) * sizeof(YyToken) + pool_used() + 2;
  return 0;
}

}  // namespace

// The result is the value 1 or 2 cast to a pointer for a constant, null when `allocate` returns
// null, or else the allocated block. The cast values must be neither dereferenced nor freed;
// evaluators test for them first.
YyToken *yy_expr_compile(const char *text, YyAllocFn allocate) {
  size_t len = std::strlen(text);
  expr_err = 0;
  yy_binary_length = 0;
  // With this limit n is at most INT32_MAX / 32, so n * 8 fits an int32_t, and so does the token
  // area as long as a token takes no more than 32 bytes.
  if (len > size_t(INT32_MAX / 32 - 2)) {
    yy_message("Overflow of expression compilation token buffer");
    expr_err = -1;
    return reinterpret_cast<YyToken *>(1);
  }
  int n = int(len) + 2;
  auto *tokens = static_cast<YyToken *>(al_alloc(int32_t(n * sizeof(YyToken)), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  auto *pool = static_cast<char *>(al_alloc(n * 8, AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  const bool trace = vsh_debug_flags & DBG_YY;
  if (trace) std::fprintf(stderr, "YY: before compile: expr_len = %d expr = '%s'\n", n, text);
  Scanner scanner(tokens, n, pool, size_t(n) * 8);
  size_t size = 0;
  int constant = scanner.Run(text, n, &size);
  YyToken *result = reinterpret_cast<YyToken *>(uintptr_t(constant));
  if (!constant) {
    result = static_cast<YyToken *>(allocate(size));
    if (result) {
      size_t token_bytes = size_t(scanner.ntokens()) * sizeof(YyToken);
      char *block_pool = reinterpret_cast<char *>(result) + token_bytes + 1;
      std::memcpy(static_cast<void *>(result), tokens, token_bytes);
      // This byte and the zero byte copied behind the pool are the 2 that Run adds to the size.
      // Every byte of the block gets written, so `allocate` need not clear it.
      reinterpret_cast<char *>(result)[token_bytes] = 0;
      std::memcpy(block_pool, pool, scanner.pool_used() + 1);
      // From here on the texts are absolute addresses within the block; a bytewise copy of it
      // would still point into this one.
      for (YyToken *t = result; t->code != YYT_END; ++t)
        if (t->code == YYT_STRING || t->code == YYT_NAME || t->code == YYT_PATTERN)
          t->value.text = block_pool + reinterpret_cast<uintptr_t>(t->value.text);
    }
  }
  if (trace) std::fprintf(stderr, "YY: after  compile: nr of tokens %d\n", scanner.ntokens());
  al_free(pool);
  al_free(tokens);
  return result;
}
