// The query text scanner: operators, keywords, identifiers with dots (t.c, t.*, date.to.num),
// host variables, numbers and quoted strings, over a private copy of the text.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/al_mem.h"
#include "base/sql_trace_bits.h"
#include "queryproc/qp_parse.h"

// Character classes of the "C" locale, whatever locale the process runs in.
static bool c_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool c_digit(int c) { return c >= '0' && c <= '9'; }
static bool c_alnum(int c) { return c_alpha(c) || c_digit(c); }
// Only A to Z change ('A' 65 becomes 'a' 97); digits, 0 for the end of the text and bytes above
// 127 come back as they are.
static int c_lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

namespace {

// Tokens whose text is fixed by their id. The scanner hands out the addresses of these entries, so
// all scans share them and nothing about a single statement may be stored in one. A new entry
// needs an id below 400, the size of by_id.
QpToken kStatic[] = {
    {0, "END-OF-FILE", 0}, {259, "}", 0}, {260, "{", 0}, {261, ")", 0}, {262, "(", 0}, {263, "or", 0},
    {264, "and", 0}, {265, "not", 0}, {266, "&", 0}, {267, "-", 0}, {268, "+", 0}, {269, "\\", 0},
    {270, "/", 0}, {271, "*", 0}, {273, "select", 0}, {274, "update", 0}, {275, "delete", 0},
    {276, "from", 0}, {277, "where", 0}, {278, "group", 0}, {279, "by", 0}, {280, "having", 0},
    {281, "order", 0}, {282, "asc", 0}, {283, "desc", 0}, {284, "=", 0}, {285, "<>", 0},
    {286, "between", 0}, {287, "inrange", 0}, {288, "alike", 0}, {289, "escape", 0}, {290, "like", 0},
    {291, "in", 0}, {292, "exists", 0}, {293, ">", 0}, {294, "#>", 0}, {295, ">=", 0}, {296, "#>=", 0},
    {297, "<", 0}, {298, "#<", 0}, {299, "<=", 0}, {300, "#<=", 0}, {301, "referred", 0},
    {302, "refers", 0}, {303, "to", 0}, {304, "path", 0}, {305, "unref", 0}, {306, "skip", 0},
    {307, "clear", 0}, {308, "setunref", 0}, {309, "clearunref", 0}, {310, "date.num", 0},
    {311, "date.to.num", 0}, {312, "date", 0}, {313, "empty", 0}, {320, "timestamp", 0},
    {321, "current_date", 0}, {322, "current_timestamp", 0}, {323, "count", 0}, {324, "max", 0},
    {325, "min", 0}, {326, "avg", 0}, {327, "sum", 0}, {328, "for", 0}, {329, "using", 0}, {330, "[", 0},
    {331, "]", 0}, {332, ",", 0}, {333, ";", 0}, {334, "as", 0}, {335, "prepared", 0}, {336, "set", 0},
    {337, "with", 0}, {338, "rows", 0}, {339, "retry", 0}, {340, "repeat", 0}, {341, "last", 0},
    {342, "row", 0}, {343, "END-OF-LINE", 0}, {344, "hint", 0}, {345, "use", 0}, {346, "index", 0},
    {347, "on", 0}, {348, "array", 0}, {349, "fetching", 0}, {350, "all", 0}, {351, "first", 0},
    {352, "buffer", 0}, {353, "size", 0}, {354, "ordered", 0}, {355, "no", 0}, {356, "hints", 0},
};

std::unordered_map<std::string, QpToken *> *keywords;
// Indexed by token id. Ids without an entry in kStatic, such as 272, stay null, so static_token
// may only be given ids from that table.
QpToken *by_id[400];
int32_t token_pool = 0;

std::string copy;      // the private copy of the text being scanned
size_t pos = 0;
int line = 0;
QpToken *current = &kStatic[0];
char buf[QP_TOKEN_BUFFER];
int len = 0;
bool too_long = false;

// Fills both lookups on the first call; later calls return at once because keywords is set. The
// stored pointers stay valid since kStatic never moves.
void load_keywords() {
  if (keywords) return;
  keywords = new std::unordered_map<std::string, QpToken *>();
  for (QpToken &t : kStatic) {
    by_id[t.id] = &t;
    // These two texts are names for messages, not spellings of a query word, so they can be found
    // by id but not by text.
    if (t.id == 0 || t.id == 343) continue;
    (*keywords)[t.text] = &t;
  }
}

int peek() { return pos < copy.size() ? static_cast<unsigned char>(copy[pos]) : 0; }
// Returns 0 at the end without moving pos, so push_back must not follow a 0: it would bring the
// last character back. The cast keeps bytes above 127 positive.
int next_char() { return pos < copy.size() ? static_cast<unsigned char>(copy[pos++]) : 0; }
void push_back() { if (pos > 0) --pos; }

void start_buf() {
  len = 0;
  too_long = false;
}
// Collects one character; a token longer than the buffer is refused when it ends.
void put(int c) {
  if (len < QP_TOKEN_BUFFER - 1) buf[len++] = char(c);
  else too_long = true;
}
// put stops at QP_TOKEN_BUFFER - 1 characters, which leaves room for this zero. The result points
// into the shared buffer and is overwritten by the next token, so qp_make_token duplicates it.
const char *buf_text() {
  buf[len] = 0;
  return buf;
}

bool word_start(int c) { return c_alpha(c) || c == '_'; }

QpToken *static_token(int id) { return by_id[id]; }

// Each return of qp_scan_token passes through here, so current is the token the grammar received
// last and the one qp_syntax_error quotes.
QpToken *finish(QpToken *t) {
  current = t ? t : current;
  if (qp_trace_mask() & SQL_TRACE_TOKENS) std::fprintf(stderr, "%4d -- %s\n", current->id, current->text);
  return current;
}

// Reports a token longer than the buffer: true when it was.
bool refuse_long() {
  if (!too_long) return false;
  qp_error("Token too long (more than %d characters)", QP_TOKEN_BUFFER - 1);
  return true;
}

}  // namespace

// Token and text both come from token_pool, so qp_scan_start must have created it. qp_scan_end
// resets that pool, so these tokens belong to one scan, unlike the entries of kStatic. Null when
// either allocation fails.
QpToken *qp_make_token(int id, const char *text) {
  auto *t = static_cast<QpToken *>(al_alloc(sizeof(QpToken), AL_BY_ID | AL_ZERO, token_pool));
  if (!t) return nullptr;
  t->id = id;
  t->text = al_strdup_in(token_pool, text, AL_BY_ID);
  if (!t->text) return nullptr;
  return t;
}

// Keywords win over names. A host variable still has its colon here, so :select misses the keyword
// select and becomes QT_HOSTVAR. last is the final character of the word: '*' makes t.* a
// QT_STARWORD.
static QpToken *classify_word(const char *text, int last) {
  auto it = keywords->find(text);
  if (it != keywords->end()) return it->second;
  if (text[0] == ':') return qp_make_token(QT_HOSTVAR, text);
  return qp_make_token(last == '*' ? QT_STARWORD : QT_NAME, text);
}

// Must run before qp_scan_token, which relies on the lookups and the pool made here. A null text
// is scanned like an empty one: its first token is END-OF-FILE.
void qp_scan_start(const char *text) {
  load_keywords();
  qp_token_names_init();
  if (!token_pool) token_pool = al_group_create(10240, 0);
  copy.assign(text ? text : "");
  pos = 0;
  line = 1;
  current = &kStatic[0];
}

// Afterwards the line is 0 and the current token is END-OF-FILE, so a message that needs either
// must be made earlier. The pool itself is kept for the next scan.
void qp_scan_end() {
  line = 0;
  current = &kStatic[0];
  copy.clear();
  copy.shrink_to_fit();
  if (token_pool) al_group_reset(token_pool);
}

int qp_scan_line() { return line; }
QpToken *qp_scan_current() { return current; }

// Returns the id of the next token; its text is reached through qp_scan_current. A refused piece
// is reported and the loop goes on behind it, except that an unclosed string ends the scan.
int qp_scan_token() {
  for (;;) {
    int c = next_char();
    bool host = false;
    if (c == 0) return finish(static_token(0))->id;
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '\n') {
      // A '^' right after the line break is swallowed and the break is not counted, so both
      // physical lines have the same number.
      if (peek() == '^') next_char();
      else ++line;
      continue;
    }
    // A comment runs from '|' to the end of the line. The newline is left in place so that the
    // branch above still counts it.
    if (c == '|') {
      while (peek() && peek() != '\n') next_char();
      continue;
    }
    if (c == ':') {
      host = true;
      c = next_char();
      // The name must follow the colon directly. In ":=" the colon is reported and '=' is pushed
      // back to become a token of its own; at the end of the text c is 0 and there is nothing to
      // push back.
      if (!(word_start(c) || c_digit(c) || c == '.')) {
        qp_error("Host variable expected after ':'");
        if (c) push_back();
        continue;
      }
    }
    start_buf();
    if (host) put(':');
    // Dots belong to the word and letters are lowered, so T.C and t.c give the same text, and
    // date.to.num is looked up as one keyword instead of starting with date.
    if (word_start(c)) {
      put(c_lower(c));
      int last = c;
      for (;;) {
        int d = next_char();
        if (c_alnum(d) || d == '_' || d == '$') {
          put(c_lower(d));
          last = d;
        } else if (d == '.') {
          put('.');
          last = '.';
          // A star joins the word only straight after a dot: t.* is one token, while t*2 gives
          // three.
          if (peek() == '*') {
            put(next_char());
            last = '*';
          }
        } else {
          if (d) push_back();
          break;
        }
      }
      if (refuse_long()) continue;
      QpToken *t = classify_word(buf_text(), last);
      return finish(t)->id;
    }
    // Digits are read first and what follows decides: 12 is an integer, while 1.5, 1., .5 and 1e5
    // go on to become decimals.
    if (c_digit(c) || c == '.') {
      put(c);
      bool fraction = c == '.';
      while (c_digit(peek())) put(next_char());
      int d = c_lower(peek());
      if (!fraction && d != '.' && d != 'e') {
        if (refuse_long()) continue;
        // A colon before plain digits, as in :12, gives a host variable, not an integer.
        if (host) return finish(classify_word(buf_text(), 0))->id;
        return finish(qp_make_token(QT_INTEGER, buf_text()))->id;
      }
      if (!fraction && d == '.') {
        put(next_char());
        fraction = true;
      }
      if (fraction) {
        while (c_digit(peek())) put(next_char());
        // True when the buffer holds just a dot, with or without the colon: "." becomes a name and
        // ":." a host variable. "1." has a digit before the dot and stays a decimal.
        if (len == 1 + (host ? 1 : 0) && buf[len - 1] == '.') {
          if (refuse_long()) continue;
          return finish(classify_word(buf_text(), '.'))->id;
        }
      }
      bool dropped = false;
      if (c_lower(peek()) == 'e') {
        put(next_char());
        if (peek() == '+' || peek() == '-') put(next_char());
        int digits = 0;
        // Two exponent digits at most: 1e12 passes, while the third digit of 1e123 raises the
        // error below.
        while (c_digit(peek()) && digits < 2) {
          put(next_char());
          ++digits;
        }
        if (digits == 0) {
          qp_error("Digit(s) expected in exponent");
          dropped = true;
        } else if (c_digit(peek())) {
          qp_error("Exponent too large");
          dropped = true;
        }
      }
      if (dropped) continue;
      if (refuse_long()) continue;
      return finish(qp_make_token(QT_DECIMAL, buf_text()))->id;
    }
    if (c == '\'' || c == '"') {
      int quote = c;
      bool closed = false;
      for (;;) {
        int d = next_char();
        if (d == 0) break;
        // A doubled quote stands for one character: 'it''s' yields it's. The other kind of quote
        // is ordinary text inside the string.
        if (d == quote) {
          if (peek() == quote) {
            put(next_char());
            continue;
          }
          closed = true;
          break;
        }
        // Without this branch a following byte equal to the quote would end the string too early.
        if (d == 0x9B) {
          // A lead byte takes the three bytes after it unseen, but never past the text.
          put(d);
          for (int i = 0; i < 3 && peek(); ++i) put(next_char());
          continue;
        }
        put(d);
      }
      if (!closed) {
        qp_error("Expected %c at end of string", quote);
        pos = copy.size();
        return finish(static_token(0))->id;
      }
      if (refuse_long()) continue;
      return finish(qp_make_token(QT_STRING, buf_text()))->id;
    }
    switch (c) {
      case '!':
        if (peek() == '=') {
          next_char();
          // != and <> share id 285, so the grammar knows one operator for both.
          return finish(static_token(285))->id;
        }
        qp_error("Syntax error: '%c' not expected", peek() ? peek() : ' ');
        continue;
      case '#':
        if (peek() == '<' || peek() == '>') {
          int d = next_char();
          if (peek() == '=') {
            next_char();
            return finish(static_token(d == '<' ? 300 : 296))->id;
          }
          return finish(static_token(d == '<' ? 298 : 294))->id;
        }
        continue;
      case '<':
        // The comma operator first consumes the second character, then returns the token. The
        // longer operators have to be tried before the plain '<'.
        if (peek() == '=') return next_char(), finish(static_token(299))->id;
        if (peek() == '>') return next_char(), finish(static_token(285))->id;
        return finish(static_token(297))->id;
      case '>':
        if (peek() == '=') return next_char(), finish(static_token(295))->id;
        return finish(static_token(293))->id;
      case '&': return finish(static_token(266))->id;
      case '(': return finish(static_token(262))->id;
      case ')': return finish(static_token(261))->id;
      case '*': return finish(static_token(271))->id;
      case '+': return finish(static_token(268))->id;
      case ',': return finish(static_token(332))->id;
      case '-': return finish(static_token(267))->id;
      case '/': return finish(static_token(270))->id;
      case ';': return finish(static_token(333))->id;
      case '=': return finish(static_token(284))->id;
      case '[': return finish(static_token(330))->id;
      case '\\': return finish(static_token(269))->id;
      case ']': return finish(static_token(331))->id;
      case '{': return finish(static_token(260))->id;
      case '}': return finish(static_token(259))->id;
      default: {
        char one[3] = {0, 0, 0};
        int k = 0;
        if (host) one[k++] = ':';
        // A character without a case above, such as '?', is not in the keyword map and becomes a
        // one-character name, which leaves the decision to the grammar.
        one[k] = char(c);
        return finish(classify_word(one, c))->id;
      }
    }
  }
}

void qp_syntax_error() {
  qp_record_errno(302);
  if (current->id == 0) qp_error("End of Query not expected");
  else qp_error("Syntax error: '%s' not expected", current->text);
}

int qp_parse_text(const char *text) {
  qp_scan_start(text);
  int rc = qp_run_grammar();
  // Runs whatever the grammar returned, so a failed parse clears the scan state too.
  qp_scan_end();
  return rc;
}
