// Set-up of the trace log: the resources "vlatlog", "vlat" and "vlat_html", the process-start
// and exit records, and the configuration language of "vlat" (statements that set the masks and
// thresholds of the categories, presets, marks and the trace-file path) with its normalised text.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_lock.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_trace.h"
#include "base/al_trace_int.h"
#include "base/al_user.h"
#include "base/os/os.h"
#include "base/services.h"

namespace {

// Turns the text of the resource "vlat" into the masks and thresholds in trace_state that the
// record functions work with. vlat_init runs its work once: it registers the resources, settles
// the file path, writes or queues the start record and calls vlat_apply_config. That function has
// vlat_parse apply the statements, writes a config record if the settings differ from the saved
// ones, and replaces the text by a normalised form. The table also names vlat_reopen as the
// callback of the path, and the exit handler writes a last time record and closes the output.
char *vlat_text = nullptr;  // the resource "vlat"
int32_t vlat_html = 1;
// The settings at the last config record, against which vlat_apply_config decides whether
// something has changed.
uint32_t saved_mask[TRACE_CATEGORIES] = {};
int32_t saved_threshold[TRACE_CATEGORIES] = {};
bool exit_registered = false;

int apply_config_callback() { return vlat_apply_config(); }

// The entry with the empty name ends the table; vlat_reset_for_test stops there.
AlResource trace_resources[] = {
    {"vlatlog", &vlat_path, AL_RES_STRING | AL_RES_ENV | AL_RES_RUNTIME, 0, "", nullptr, "VLATLOG", vlat_reopen},
    {"vlat", &vlat_text, AL_RES_STRING | AL_RES_ENV | AL_RES_RUNTIME, 0, "", nullptr, "VLAT", apply_config_callback},
    {"vlat_html", &vlat_html, AL_RES_LONG | AL_RES_ENV, 0, "1", nullptr, "VLAT_HTML", nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

const char *const kCategoryNames[TRACE_CATEGORIES] = {"proc", "sess", "retry", "trans", "sql"};

// Closes an open output and opens it again in the same direction: whether it was open.
bool reopen_output() {
  if (trace_state.fd < 0) return false;
  al_close(trace_state.fd);
  // Cleared first because a failed open leaves fd as it is, which would keep the number of a
  // closed descriptor in use.
  trace_state.fd = -1;
  if (trace_open_output(trace_state.writer == 2) < 0) trace_state.writer = 3;
  return true;
}

void call_open_hook() {
  if (vdb_trace_hooks.open) vdb_trace_hooks.open();
}

// The user name stands at offset 16 with the program name right after it. For "joe" and "db" the
// record is 16 + 4 + 3 = 23 bytes long, and the 4 stored at offset 4 is where the program name
// starts, counted from 16.
void write_process_start() {
  const char *user = al_current_user();
  const char *prog = log_progname() ? log_progname() : "";
  size_t ulen = std::strlen(user) + 1, plen = std::strlen(prog) + 1;
  int32_t length = int32_t(16 + ulen + plen);
  auto *rec = static_cast<unsigned char *>(al_alloc(length, AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!rec) return;
  uint16_t type = TRACE_PROC_START, name_offset = uint16_t(ulen);
  std::memcpy(rec, &type, 2);
  std::memcpy(rec + 4, &name_offset, 2);
  TraceTime now = trace_now();
  // Cuts the time to whole milliseconds: 123456789 ns becomes 123000000.
  now.nsec = now.nsec / 1000000 * 1000000;
  std::memcpy(rec + 8, &now, 8);
  std::memcpy(rec + 16, user, ulen);
  std::memcpy(rec + 16 + ulen, prog, plen);
  // While proc is not traced the record is queued, and it then precedes the first record written.
  // trace_queue takes a copy, so the buffer can be freed either way.
  if (trace_state.mask[TRACE_PROC])
    trace_write_record(TRACE_PROC, rec, length);
  else
    trace_queue(length, rec);
  al_free(rec);
}

// Writes a record of category proc of a type followed by 16-bit 0 and a text with its zero.
void write_text_record(uint16_t type, const char *text, bool with_time) {
  size_t tlen = std::strlen(text) + 1;
  // With a time, the text follows 2 bytes of type, 2 of zero, 8 of time and 2 more of zero; "Hi"
  // makes 14 + 3 = 17 bytes.
  int32_t head = with_time ? 14 : 4;
  int32_t length = int32_t(head + tlen);
  // A text too long for one record is dropped without a message.
  if (length >= 65534) return;
  auto *rec = static_cast<unsigned char *>(al_alloc(length, AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!rec) return;
  std::memcpy(rec, &type, 2);
  if (with_time) {
    TraceTime now = trace_now();
    std::memcpy(rec + 4, &now, 8);
  }
  std::memcpy(rec + head, text, tlen);
  trace_write_record(TRACE_PROC, rec, length);
  al_free(rec);
}

// ---------------------------------------------------------------------------------------------
// The configuration language

enum class Tok { END, ALL, CATEGORY, LOG, OFF, DEFAULT, TH, TYPE, STATE, NUMBER, REAL, WORD, STRING, PATH, CHAR };

// The text of a string comes without its quotes, and category has a meaning for a CATEGORY token
// alone.
struct Token {
  Tok kind;
  std::string text;
  int category = 0;
};

struct Keyword {
  const char *text;
  Tok kind;
  int category;
};
// The order of the entries does not matter, since the lexer takes the longest match: "threshold"
// wins over "th" and "t".
const Keyword kKeywords[] = {
    {"all", Tok::ALL, 0},      {"proc", Tok::CATEGORY, 0}, {"sess", Tok::CATEGORY, 1}, {"retry", Tok::CATEGORY, 2},
    {"trans", Tok::CATEGORY, 3}, {"sql", Tok::CATEGORY, 4}, {"log", Tok::LOG, 0},       {"logfile", Tok::LOG, 0},
    {"off", Tok::OFF, 0},      {"default", Tok::DEFAULT, 0}, {"th", Tok::TH, 0},        {"threshold", Tok::TH, 0},
    {"t", Tok::TYPE, 0},       {"type", Tok::TYPE, 0},     {"s", Tok::STATE, 0},        {"state", Tok::STATE, 0},
};

// The first character of VLATSEP counts as white space between tokens, for settings written where
// a blank is awkward. It is read once, so later changes of the environment have no effect.
char separator() {
  static const char sep = [] {
    const char *v = std::getenv("VLATSEP");
    return v && *v ? v[0] : ' ';
  }();
  return sep;
}

// Splits the text into tokens by the longest match; on equal length the candidate tried first
// stays. So "all" is the keyword, "allow" a word, and "th0" a word too, because its 3 characters
// beat the keyword's 2. The text is not copied and must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(const char *text) : p_(text) {}

  Token next(bool path_allowed) {
    while (*p_ && (std::isspace(static_cast<unsigned char>(*p_)) || *p_ == separator())) p_++;
    if (!*p_) return {Tok::END, ""};
    // A bare path runs to the next white space, so that slashes and dots do not split it. A quoted
    // one takes the string route below and may contain blanks.
    if (path_allowed && *p_ != '"' && *p_ != '\'') {
      const char *s = p_;
      while (*p_ && !std::isspace(static_cast<unsigned char>(*p_))) p_++;
      return {Tok::PATH, std::string(s, size_t(p_ - s))};
    }
    // The fallback has length 0, so that whatever matches replaces it.
    Token best{Tok::CHAR, std::string(1, *p_)};
    size_t best_len = 0;
    for (const Keyword &k : kKeywords) {
      size_t n = std::strlen(k.text);
      if (n > best_len && std::strncmp(p_, k.text, n) == 0) {
        best = {k.kind, k.text, k.category};
        best_len = n;
      }
    }
    auto better = [&](Tok kind, size_t n) {
      if (n > best_len) {
        best = {kind, std::string(p_, n)};
        best_len = n;
      }
    };
    // NUMBER goes before REAL because both match "12" with length 2 and the first one stays; for
    // "1.5" the real wins with 3 against 1.
    better(Tok::NUMBER, number_length());
    better(Tok::REAL, real_length());
    better(Tok::WORD, word_length());
    if (size_t n = string_length()) {
      if (n > best_len) {
        // The length includes both quotes, hence the 2 taken off. Backslashes before inner quotes
        // stay in the text.
        best = {Tok::STRING, std::string(p_ + 1, n - 2)};
        best_len = n;
      }
    }
    // A character that nothing matched is still consumed, so that the scan moves on.
    if (!best_len) best_len = 1;
    p_ += best_len;
    return best;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  size_t number_length() const {
    const char *q = p_;
    // At least one hex digit must follow: "0x1F" is one number, but "0x" alone gives the number 0
    // and then a word.
    if (q[0] == '0' && q[1] == 'x' && std::isxdigit(static_cast<unsigned char>(q[2]))) {
      q += 2;
      while (std::isxdigit(static_cast<unsigned char>(*q))) q++;
      return size_t(q - p_);
    }
    if (*q == '+' || *q == '-') q++;
    if (!digit(*q)) return 0;
    while (digit(*q)) q++;
    return size_t(q - p_);
  }
  size_t real_length() const {
    const char *q = p_;
    if (*q == '+' || *q == '-') q++;
    const char *d = q;
    while (digit(*q)) q++;
    bool before = q > d;
    // Both "5." and ".5" are reals, but a lone point is not.
    if (*q == '.' && (before || digit(q[1]))) {
      q++;
      while (digit(*q)) q++;
    } else if (!before) {
      return 0;
    }
    return size_t(q - p_);
  }
  size_t word_length() const {
    if (!std::isalpha(static_cast<unsigned char>(*p_))) return 0;
    const char *q = p_ + 1;
    while (std::isalnum(static_cast<unsigned char>(*q))) q++;
    return size_t(q - p_);
  }
  size_t string_length() const {
    char quote = *p_;
    // An unclosed quote also gives 0; it then becomes a CHAR token, which vlat_parse refuses.
    if (quote != '"' && quote != '\'') return 0;
    for (const char *q = p_ + 1; *q; q++)
      if (*q == quote && q[-1] != '\\') return size_t(q - p_ + 1);
    return 0;
  }

  const char *p_;
};

struct Preset {
  int category;
  uint32_t mask;
  double seconds;  // negative: off
};
// The masks are octal, so 011 is 9. For sql the threshold of 1 s becomes 1000000 microseconds.
const Preset kDefaultPreset[] = {{TRACE_SESS, 01, -1}, {TRACE_TRANS, 0, -1}, {TRACE_SQL, 011, 1}};

// With a mask of 05, "+" and 02 give 07, "-" and 01 give 04, and "=" replaces the mask.
void apply_mask(int cat, char op, uint32_t m) {
  if (cat < 0 || cat >= TRACE_CATEGORIES) return;
  uint32_t &mask = trace_state.mask[cat];
  mask = op == '+' ? mask | m : op == '-' ? mask & ~m : m;
}

// A plus can switch the threshold on or lower it, which lets more records through: from 500, 200
// gives 200 and 800 changes nothing. A minus works the other way: from 500, 800 gives 800 and 200
// changes nothing.
void apply_threshold(int cat, char op, int32_t t) {
  if (cat < 0 || cat >= TRACE_CATEGORIES) return;
  int32_t &th = trace_state.threshold[cat];
  if (op == '+') {
    if (t >= 0 && (t < th || th < 0)) th = t;
  } else if (op == '-') {
    if (t == -1) th = -1;
    else if (t > th) th = t;
  } else {
    th = t;
  }
}

int32_t default_threshold(int cat) {
  for (const Preset &p : kDefaultPreset)
    if (p.category == cat) return p.seconds < 0 ? -1 : int32_t(p.seconds * 1000000);
  return -1;
}

// An unknown word is accepted without effect, so it is no syntax error.
void apply_preset(Tok preset, char op) {
  if (preset == Tok::WORD) return;
  // Clearing first matters for the categories that the preset does not name, proc and retry, which
  // would otherwise keep their old settings.
  if (op == '=')
    for (int c = 0; c < TRACE_CATEGORIES; c++) trace_state.mask[c] = 0, trace_state.threshold[c] = -1;
  if (preset == Tok::OFF) {
    // After "=" this changes nothing more. With "-" the thresholds go off and the masks stay, and
    // with "+" both stay, since a mask of 0 adds and removes no bits.
    for (int c = 0; c < TRACE_CATEGORIES; c++) apply_mask(c, op, 0), apply_threshold(c, op, -1);
    return;
  }
  for (const Preset &p : kDefaultPreset) {
    apply_mask(p.category, op, p.mask);
    apply_threshold(p.category, op, p.seconds < 0 ? -1 : trace_seconds_to_us(p.seconds));
  }
}

// Applies a setting to the selected categories: first..last, or nothing for a number outside.
template <typename Fn>
void for_selected(int first, int last, Fn fn) {
  for (int c = first; c <= last; c++) fn(c);
}

}  // namespace

// Statements take effect as they are read, so those before a syntax error remain in force. At the
// top of the loop tok is the first token of the next statement. "sql 07 th 0.5" sets mask 7 and a
// threshold of 500000 microseconds.
int vlat_parse(const char *text) {
  Lexer lex(text ? text : "");
  Token tok = lex.next(false);
  for (;;) {
    if (tok.kind == Tok::END) return 0;
    if (tok.kind == Tok::LOG) {
      Token path = lex.next(true);
      if (path.kind != Tok::PATH && path.kind != Tok::STRING) return 1;
      al_set_resource("vlatlog", path.text.c_str(), 1);
      tok = lex.next(false);
      continue;
    }
    if (tok.kind == Tok::STRING) {
      write_text_record(TRACE_PROC_MARK, tok.text.c_str(), true);
      if (vdb_trace_hooks.mark) vdb_trace_hooks.mark(tok.text.c_str());
      tok = lex.next(false);
      continue;
    }
    // Without a sign a statement replaces the old values; the sign holds for all settings of its
    // statement.
    char op = '=';
    if (tok.kind == Tok::CHAR && (tok.text == "+" || tok.text == "-" || tok.text == "=")) {
      op = tok.text[0];
      tok = lex.next(false);
    }
    if (tok.kind == Tok::OFF || tok.kind == Tok::DEFAULT || tok.kind == Tok::WORD) {
      apply_preset(tok.kind, op);
      tok = lex.next(false);
      continue;
    }
    int first, last;
    if (tok.kind == Tok::ALL) {
      first = 0, last = TRACE_CATEGORIES - 1;
    } else if (tok.kind == Tok::CATEGORY) {
      first = last = tok.category;
    } else if (tok.kind == Tok::TYPE) {
      Token n = lex.next(false);
      if (n.kind != Tok::NUMBER) return 1;
      long c = std::strtol(n.text.c_str(), nullptr, 0);
      // A number outside the range is still good syntax: "type 9 07" is read to its end but
      // changes no category.
      first = last = c >= 0 && c < TRACE_CATEGORIES ? int(c) : -1;
      if (first < 0) last = -2;  // nothing selected
    } else {
      return 1;
    }
    // Counts the masks and thresholds given, since a category without one, such as "sql" alone, is
    // an error.
    int settings = 0;
    for (;;) {
      // Masks and thresholds may come in either order and repeatedly; the first token that is
      // neither ends the statement and is left for the outer loop.
      tok = lex.next(false);
      if (tok.kind == Tok::STATE) {
        tok = lex.next(false);
        if (tok.kind != Tok::NUMBER) return 1;
      }
      if (tok.kind == Tok::NUMBER) {
        // Base 0 takes the notation from the prefix: 0x1F is 31, 011 is 9 and 11 is 11.
        uint32_t m = uint32_t(std::strtol(tok.text.c_str(), nullptr, 0));
        for_selected(first, last, [&](int c) { apply_mask(c, op, m); });
      } else if (tok.kind == Tok::TH) {
        Token v = lex.next(false);
        if (v.kind == Tok::OFF) {
          for_selected(first, last, [&](int c) { apply_threshold(c, op, -1); });
        } else if (v.kind == Tok::DEFAULT) {
          for_selected(first, last, [&](int c) { apply_threshold(c, op, default_threshold(c)); });
        } else if (v.kind == Tok::REAL || v.kind == Tok::NUMBER) {
          // Whole numbers follow the same prefixes, so "th 010" means 8 seconds, while "th 10.0"
          // means 10.
          double secs = v.kind == Tok::REAL ? std::atof(v.text.c_str()) : double(std::strtol(v.text.c_str(), nullptr, 0));
          int32_t t = trace_seconds_to_us(secs);
          for_selected(first, last, [&](int c) { apply_threshold(c, op, t); });
        } else {
          return 1;
        }
      } else {
        break;
      }
      settings++;
    }
    if (!settings) return 1;
  }
}

// Returns the parser's result, but records and normalises the settings even after a syntax error,
// as earlier statements may have changed them. An empty text leaves the settings alone.
int vlat_apply_config() {
  const char *text = vlat_text ? vlat_text : "";
  if (!*text) return 0;
  // The config record below carries this text as it was set, not the normalised form.
  std::string user_text = text;
  int result = vlat_parse(user_text.c_str());

  std::string norm = "all 0";
  for (int c = 0; c < TRACE_CATEGORIES; c++) {
    // The first category found traced also switches proc on and registers the exit handler, once
    // per process.
    if (trace_state.mask[c] && !exit_registered) {
      exit_registered = true;
      trace_state.mask[TRACE_PROC] = 1;
      std::atexit(vlat_at_exit);
    }
    // The leading "all 0" stands for the categories left out. The preset "default" comes out as
    // "all 0 sess 01 th off sql 011 th 1".
    if (c == TRACE_PROC || !trace_state.mask[c]) continue;
    char buf[64];
    // The # flag puts a 0 before the octal digits, so that vlat_parse reads the mask back with the
    // same value.
    std::snprintf(buf, sizeof buf, " %s %#o th ", kCategoryNames[c], trace_state.mask[c]);
    norm += buf;
    if (trace_state.threshold[c] < 0) {
      norm += "off";
    } else {
      std::snprintf(buf, sizeof buf, "%f", trace_us_to_seconds(trace_state.threshold[c]));
      std::string secs = buf;
      // Trimming stops at the point, which protects the zeros before it: "10.000000" becomes "10."
      // and then "10", and "0.500000" becomes "0.5".
      secs.erase(secs.find_last_not_of('0') + 1);
      if (!secs.empty() && secs.back() == '.') secs.pop_back();
      norm += secs;
    }
  }

  bool changed = false;
  for (int c = 0; c < TRACE_CATEGORIES; c++)
    changed |= trace_state.mask[c] != saved_mask[c] || trace_state.threshold[c] != saved_threshold[c];
  // Applying the same settings again therefore writes no second config record.
  if (changed) {
    std::memcpy(saved_mask, trace_state.mask, sizeof saved_mask);
    std::memcpy(saved_threshold, trace_state.threshold, sizeof saved_threshold);
    write_text_record(TRACE_PROC_CONFIG, user_text.c_str(), false);
    if (vdb_trace_hooks.config) vdb_trace_hooks.config();
  }
  char *copy = al_strdup(norm.c_str());
  // The old text is freed after the copy has succeeded, so that short memory leaves it in place.
  if (copy) {
    al_free(vlat_text);
    vlat_text = copy;
  }
  return result;
}

namespace {
int init_calls = 0;  // of vlat_init
}  // namespace

void vlat_init(int mode) {
  if (init_calls++) return;
  al_add_resources(trace_resources);
  // A path that was set stays; otherwise the process id gives each process its own file in the
  // temporary directory.
  if (!vlat_path || !*vlat_path) {
    char path[600];
    std::snprintf(path, sizeof path, "%s/vlat.%d", al_vse_tmp_dir(0), int(getpid()));
    al_free(vlat_path);
    vlat_path = al_strdup(path);
  }
  if (mode == 0)
    write_process_start();
  else
    al_change_resource(nullptr, "vlat", trace_resources);
  vlat_apply_config();
  // If the config record has opened the output already, it is opened anew and the hook runs;
  // otherwise the first record opens it.
  if (reopen_output()) call_open_hook();
}

int vlat_open(int for_writing) {
  if (for_writing) call_open_hook();
  return trace_open_output(for_writing);
}

void vlat_close() {
  if (trace_state.fd < 0) return;
  al_close(trace_state.fd);
  trace_state.fd = -1;
  trace_state.writer = 0;  // the next record opens the output again
}

// Returns 0 even when the open fails, and calls the hook even if nothing was open.
int vlat_reopen() {
  reopen_output();
  call_open_hook();
  return 0;
}

// Null is passed on as an empty path, which trace_open_output takes as standard output when
// writing.
void vlat_set_logfile(const char *path) { al_set_resource("vlatlog", path ? path : "", 1); }

bool vlat_active() {
  for (uint32_t m : trace_state.mask)
    if (m) return true;
  return false;
}

const char *vlat_logfile() { return vlat_path ? vlat_path : ""; }

namespace {
// One formatted line: a mark record (the time and the text) while the trace is active, else the
// stream's (none: nowhere).
int trace_line(FILE *stream, const char *format, va_list ap) {
  // A longer line is cut to 1023 characters, but the result is still the full length, as vsnprintf
  // counts it.
  char text[1024];
  int n = std::vsnprintf(text, sizeof text, format, ap);
  if (n < 0) return n;
  if (vlat_active()) write_text_record(TRACE_PROC_MARK, text, true);
  else if (stream) std::fputs(text, stream);
  return n;
}
}  // namespace

int vlat_trace_write(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = trace_line(stderr, format, ap);
  va_end(ap);
  return n;
}

int vlat_trace_print(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = trace_line(stream, format, ap);
  va_end(ap);
  return n;
}

// This is the resource's own text, so the pointer stands until vlat_apply_config replaces it.
const char *vlat_settings() { return vlat_text ? vlat_text : ""; }

#ifdef NTV_TEST_SEAMS
void vlat_reset_for_test() {
  // The close must come first, because the next call resets trace_state and with it the
  // descriptor.
  vlat_close();
  trace_records_reset_for_test();
  init_calls = 0;
  std::fill(std::begin(saved_mask), std::end(saved_mask), 0u);
  std::fill(std::begin(saved_threshold), std::end(saved_threshold), 0);
  exit_registered = false;
  for (AlResource *r = trace_resources; r->name && *r->name; r++) {
    r->flags &= ~(AL_RES_SET | AL_RES_EXPORTED);
    al_set_resource_value(r, r->default_text, 1);
  }
}
#endif

void vlat_at_exit() {
  // A process that has no output open for writing gets no exit record, so none is created just to
  // note its end.
  if (trace_state.fd < 0 || trace_state.writer != 2) return;
  unsigned char rec[12] = {};
  uint16_t type = TRACE_PROC_TIME;
  std::memcpy(rec, &type, 2);
  TraceTime now = trace_now();
  std::memcpy(rec + 4, &now, 8);
  trace_write_record(TRACE_PROC, rec, sizeof rec);
  vlat_close();
}
