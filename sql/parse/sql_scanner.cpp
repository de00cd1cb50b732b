// The SQL scanner, written by hand over the text in place: at each position the longest text that
// a rule matches, the earlier rule on a tie, letters without regard to case and classified in the
// "C" locale only. The order of the rules: punctuation, keywords (with the AS before SET or
// PREPARED), the company-number forms, names, host parameters, strings, raw and C strings,
// numbers, comments, blanks and newlines, and any other byte as its own code.
#include "sql/parse/sql_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "sql/parse/sql_tokens.h"

namespace {

bool IsLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
bool IsHexDigit(unsigned char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }
unsigned char Upper(unsigned char c) { return IsLetter(c) ? c & ~0x20 : c; }

// Whether the n bytes at s spell `word` (uppercase) without regard to case.
bool SameWord(const char *s, const char *word, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (Upper(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(word[i])) return false;
  return true;
}

struct Keyword {
  const char *name;  // uppercase
  int code;
  bool ansi_only;  // outside parse mode 'ansi' an identifier
};

// ORDER: by name (strcmp), for the binary search; checked once below.
constexpr Keyword kKeywords[] = {
    {"ALIKE", SQL_TOK_ALIKE, false},
    {"ALL", SQL_TOK_ALL, false},
    {"AND", SQL_TOK_AND, false},
    {"ARRAY", SQL_TOK_ARRAY, false},
    {"AS", SQL_TOK_AS, false},
    {"ASC", SQL_TOK_ASC, false},
    {"AVG", SQL_TOK_AVG, false},
    {"BETWEEN", SQL_TOK_BETWEEN, false},
    {"BOTH", SQL_TOK_BOTH, false},
    {"BUFFER", SQL_TOK_BUFFER, false},
    {"BY", SQL_TOK_BY, false},
    {"CASE", SQL_TOK_CASE, false},
    {"CAST", SQL_TOK_CAST, false},
    {"CHAR", SQL_TOK_CHAR, true},
    {"CHARACTER", SQL_TOK_CHAR, true},
    {"CLEAR", SQL_TOK_CLEAR, false},
    {"CLEARUNREF", SQL_TOK_CLEARUNREF, false},
    {"COALESCE", SQL_TOK_COALESCE, true},
    {"CONVERT_TZ", SQL_TOK_CONVERT_TZ, false},
    {"COUNT", SQL_TOK_COUNT, false},
    {"CROSS", SQL_TOK_CROSS, false},
    {"CURRENT_DATE", SQL_TOK_CURRENT_DATE, false},
    {"CURRENT_TIMESTAMP", SQL_TOK_CURRENT_TIMESTAMP, false},
    {"DATE", SQL_TOK_DATE, false},
    {"DATE.NUM", SQL_TOK_DATE_NUM, false},
    {"DATE.TO.NUM", SQL_TOK_DATE_TO_NUM, false},
    {"DAY", SQL_TOK_DAY, true},
    {"DELETE", SQL_TOK_DELETE, false},
    {"DESC", SQL_TOK_DESC, false},
    {"DISTINCT", SQL_TOK_DISTINCT, false},
    {"ELSE", SQL_TOK_ELSE, false},
    {"EMPTY", SQL_TOK_EMPTY, false},
    {"END", SQL_TOK_END, false},
    {"ENUM_DESCRIPTION", SQL_TOK_ENUM_DESCRIPTION, false},
    {"ESCAPE", SQL_TOK_ESCAPE, false},
    {"EXISTS", SQL_TOK_EXISTS, false},
    {"EXTRACT", SQL_TOK_EXTRACT, true},
    {"FALSE", SQL_TOK_UNSIGNED_INTEGER, false},
    {"FETCHING", SQL_TOK_FETCHING, false},
    {"FIRST", SQL_TOK_FIRST, false},
    {"FOR", SQL_TOK_FOR, false},
    {"FROM", SQL_TOK_FROM, false},
    {"FULL", SQL_TOK_FULL, false},
    {"GROUP", SQL_TOK_GROUP, false},
    {"HAVING", SQL_TOK_HAVING, false},
    {"HINT", SQL_TOK_HINT, false},
    {"HINTS", SQL_TOK_HINTS, false},
    {"HOUR", SQL_TOK_HOUR, true},
    {"IN", SQL_TOK_IN, false},
    {"INDEX", SQL_TOK_INDEX, false},
    {"INNER", SQL_TOK_INNER, false},
    {"INRANGE", SQL_TOK_INRANGE, false},
    {"INT", SQL_TOK_INTEGER, true},
    {"INTEGER", SQL_TOK_INTEGER, false},
    {"INTERVAL", SQL_TOK_INTERVAL, true},
    {"IS", SQL_TOK_IS, false},
    {"JOIN", SQL_TOK_JOIN, false},
    {"LAST", SQL_TOK_LAST, false},
    {"LEADING", SQL_TOK_LEADING, false},
    {"LEFT", SQL_TOK_LEFT, false},
    {"LIKE", SQL_TOK_LIKE, false},
    {"LOWER", SQL_TOK_LOWER, true},
    {"MAX", SQL_TOK_MAX, false},
    {"MIN", SQL_TOK_MIN, false},
    {"MINUTE", SQL_TOK_MINUTE, true},
    {"ML_CHECK_IN_LANG", SQL_TOK_ML_CHECK_IN_LANG, false},
    {"ML_LANG_OF", SQL_TOK_ML_LANG_OF, false},
    {"ML_ONE_LANG", SQL_TOK_ML_ONE_LANG, false},
    {"MONTH", SQL_TOK_MONTH, true},
    {"NO", SQL_TOK_NO, false},
    {"NOT", SQL_TOK_NOT, false},
    {"NULL", SQL_TOK_NULL, false},
    {"ON", SQL_TOK_ON, false},
    {"OR", SQL_TOK_OR, false},
    {"ORDER", SQL_TOK_ORDER, false},
    {"ORDERED", SQL_TOK_ORDERED, false},
    {"OUTER", SQL_TOK_OUTER, false},
    {"PATH", SQL_TOK_PATH, false},
    {"PREPARED", SQL_TOK_PREPARED, false},
    {"RAW", SQL_TOK_RAW, false},
    {"REAL", SQL_TOK_REAL, false},
    {"REFERS", SQL_TOK_REFERS, false},
    {"REGEXP_LIKE", SQL_TOK_REGEXP_LIKE, false},
    {"REPEAT", SQL_TOK_REPEAT, false},
    {"RETRY", SQL_TOK_RETRY, false},
    {"RIGHT", SQL_TOK_RIGHT, false},
    {"ROW", SQL_TOK_ROW, false},
    {"ROWS", SQL_TOK_ROWS, false},
    {"SECOND", SQL_TOK_SECOND, true},
    {"SELECT", SQL_TOK_SELECT, false},
    {"SET", SQL_TOK_SET, false},
    {"SETUNREF", SQL_TOK_SETUNREF, false},
    {"SIZE", SQL_TOK_SIZE, false},
    {"SKIP", SQL_TOK_SKIP, false},
    {"STRING", SQL_TOK_STRING, false},
    {"SUBHINT", SQL_TOK_SUBHINT, false},
    {"SUBSTRING", SQL_TOK_SUBSTRING, true},
    {"SUM", SQL_TOK_SUM, false},
    {"TEXT_CONTENT", SQL_TOK_TEXT_CONTENT, false},
    {"THEN", SQL_TOK_THEN, false},
    {"TIMESTAMP", SQL_TOK_TIMESTAMP, false},
    {"TO", SQL_TOK_TO, false},
    {"TRAILING", SQL_TOK_TRAILING, false},
    {"TRIM", SQL_TOK_TRIM, false},
    {"TRUE", SQL_TOK_UNSIGNED_INTEGER, false},
    {"UNION", SQL_TOK_UNION, false},
    {"UNREF", SQL_TOK_UNREF, false},
    {"UPDATE", SQL_TOK_UPDATE, false},
    {"UPPER", SQL_TOK_UPPER, true},
    {"USE", SQL_TOK_USE, false},
    {"VARCHAR", SQL_TOK_VARCHAR, true},
    {"VARCHARACTER", SQL_TOK_VARCHAR, true},
    {"WHEN", SQL_TOK_WHEN, false},
    {"WHERE", SQL_TOK_WHERE, false},
    {"WITH", SQL_TOK_WITH, false},
    {"YEAR", SQL_TOK_YEAR, true},
};
constexpr size_t kLongestKeyword = 17;  // CURRENT_TIMESTAMP

constexpr bool KeywordsInOrder() {
  for (size_t i = 1; i < std::size(kKeywords); ++i) {
    const char *a = kKeywords[i - 1].name, *b = kKeywords[i].name;
    while (*a && *a == *b) ++a, ++b;
    if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
  }
  return true;
}
static_assert(KeywordsInOrder(), "kKeywords out of order");
static_assert(std::size(kKeywords) == 369 - 258 + 1 + 3 - 1 + 2,  // + CHARACTER INT VARCHARACTER
              "every keyword token once, AS_SET_PREPARED aside, TRUE and FALSE beside");

// The keyword spelled by the n bytes at s, or null.
const Keyword *FindKeyword(const char *s, size_t n) {
  if (n > kLongestKeyword) return nullptr;
  char upper[kLongestKeyword + 1];
  for (size_t i = 0; i < n; ++i) upper[i] = char(Upper(static_cast<unsigned char>(s[i])));
  upper[n] = '\0';
  auto it = std::lower_bound(std::begin(kKeywords), std::end(kKeywords), upper,
                             [](const Keyword &k, const char *w) { return std::strcmp(k.name, w) < 0; });
  return it != std::end(kKeywords) && std::strcmp(it->name, upper) == 0 ? &*it : nullptr;
}

// Scanning of one text; `p` is the start of the token at hand.
struct Text {
  const char *s;
  size_t n;
  unsigned char At(size_t i) const { return i < n ? static_cast<unsigned char>(s[i]) : 0; }
  bool Has(size_t i) const { return i < n; }
  bool Spells(size_t i, const char *word) const {
    size_t len = std::strlen(word);
    return i + len <= n && SameWord(s + i, word, len);
  }
};

// The end of the quoted string whose opening quote is at p, or 0 when no closing quote follows on
// the line. Inside: any byte but newline and the quote, the quote doubled, and 0x9B with the three
// bytes after it (none a newline) as one character, even when one of them is the quote. The
// longest of all the ways to read the bytes wins, so the states are followed side by side.
size_t StringEnd(const Text &t, size_t p) {
  const unsigned char quote = t.At(p);
  enum : unsigned { BODY = 1, QUOTE = 2, EXT1 = 4, EXT2 = 8, EXT3 = 16 };  // EXTn: n bytes to come
  unsigned states = BODY;
  size_t end = 0;
  for (size_t i = p + 1; i < t.n && states != 0; ++i) {
    unsigned char c = t.At(i);
    if (c == '\n') break;
    unsigned next = 0;
    if (states & BODY) next |= c == quote ? QUOTE : (c == 0x9B ? BODY | EXT3 : BODY);
    if ((states & QUOTE) && c == quote) next |= BODY;
    if (states & EXT3) next |= EXT2;
    if (states & EXT2) next |= EXT1;
    if (states & EXT1) next |= BODY;
    states = next;
    if (states & QUOTE) end = i + 1;
  }
  return end;
}

// A separator of the lookahead after AS: a blank, tab, carriage return or newline, or a bar and
// what follows it on the line.
bool StartsSeparator(unsigned char c) { return IsBlank(c) || c == '\n' || c == '|'; }

// Whether AS at p is followed by one or more separators, SET or PREPARED and one separator. As a
// pattern would, a bar's comment may end anywhere on its line, so SET after a bar on the same line
// counts too.
bool SetOrPreparedFollows(const Text &t, size_t p) {
  size_t i = p + 2;
  bool in_bar = false, separated = false;
  for (;;) {
    if (separated)
      for (const char *word : {"SET", "PREPARED"}) {
        size_t after = i + std::strlen(word);
        if (t.Spells(i, word) && t.Has(after) && StartsSeparator(t.At(after))) return true;
      }
    if (!t.Has(i)) return false;
    unsigned char c = t.At(i);
    if (in_bar) {
      if (c == '\n') in_bar = false;
    } else if (c == '|') {
      in_bar = true;
    } else if (!IsBlank(c) && c != '\n') {
      return false;
    }
    separated = true;
    ++i;
  }
}

// Integer or real by the count of significant digits of the digits [p, end).
int IntegerCode(const Text &t, size_t p, size_t end) {
  while (p < end && t.At(p) == '0') ++p;
  size_t digits = end - p;
  if (digits < 10) return SQL_TOK_UNSIGNED_INTEGER;
  if (digits == 10 && std::memcmp(t.s + p, "2147483647", 10) <= 0) return SQL_TOK_UNSIGNED_INTEGER;
  return SQL_TOK_UNSIGNED_REAL;
}

// After a real's mantissa ending at i: the end of an exponent there (E, optional sign, digits),
// else i.
size_t ExponentEnd(const Text &t, size_t i) {
  if ((t.At(i) | 0x20) != 'e') return i;
  size_t j = i + 1;
  if (t.At(j) == '+' || t.At(j) == '-') ++j;
  if (!IsDigit(t.At(j))) return i;
  while (IsDigit(t.At(j))) ++j;
  return j;
}

size_t DigitsEnd(const Text &t, size_t i) {
  while (IsDigit(t.At(i))) ++i;
  return i;
}

// A token found at p: its code, its end, whether it carries its text as value.
struct Match {
  int code;
  size_t end;
  bool valued;
};

// From a letter or underscore: a keyword, a company-number form, a name, or a raw or C string.
Match ScanWord(const Text &t, size_t p, bool ansi) {
  unsigned char first = t.At(p);
  if ((first | 0x20) == 'x' && (t.At(p + 1) == '\'' || t.At(p + 1) == '"')) {
    unsigned char quote = t.At(p + 1);
    size_t i = p + 2;
    while (IsHexDigit(t.At(i))) ++i;
    if (i > p + 2 && t.At(i) == quote) return {SQL_TOK_HEX_STRING, i + 1, true};
  }
  if ((first | 0x20) == 'c' && t.At(p + 1) == '\'') {
    if (size_t end = StringEnd(t, p + 1)) return {SQL_TOK_C_STRING, end, true};
  }
  // The longest name: a word, then groups of periods each followed by a word character.
  size_t word_end = p;
  while (IsWordChar(t.At(word_end))) ++word_end;
  size_t end = word_end;
  bool qualified = false;
  for (;;) {
    size_t i = end;
    while (t.At(i) == '.') ++i;
    if (i == end || !IsWordChar(t.At(i))) break;
    while (IsWordChar(t.At(i))) ++i;
    end = i;
    qualified = true;
  }
  if (t.At(end) == '$') ++end;

  if (const Keyword *k = FindKeyword(t.s + p, end - p)) {
    if (k->code == SQL_TOK_AS && SetOrPreparedFollows(t, p)) return {SQL_TOK_AS_SET_PREPARED, p + 2, false};
    if (k->code == SQL_TOK_UNSIGNED_INTEGER) return {SQL_TOK_UNSIGNED_INTEGER, end, false};  // TRUE, FALSE
    if (!k->ansi_only || ansi) return {k->code, end, false};
    return {SQL_TOK_IDENTIFIER, end, true};
  }
  // The company-number column, qualified by one name that begins with a letter, or alone.
  if (IsLetter(first) && t.At(word_end) == '.') {
    if (end == word_end + 8 && t.Spells(word_end + 1, "_COMPNR"))
      return {ansi ? SQL_TOK_QUALIFIED_NAME : SQL_TOK_QUALIFIED_COMPNR, end, true};
    if (end == word_end + 11 && t.Spells(word_end + 1, "COMPANY_NR"))
      return {ansi ? SQL_TOK_QUALIFIED_COMPNR : SQL_TOK_QUALIFIED_NAME, end, true};
  }
  if (end - p == 7 && t.Spells(p, "_COMPNR")) return {ansi ? SQL_TOK_IDENTIFIER : SQL_TOK_COMPNR, end, true};
  if (end - p == 10 && t.Spells(p, "COMPANY_NR"))
    return {ansi ? SQL_TOK_COMPNR : SQL_TOK_IDENTIFIER, end, true};
  return {qualified ? SQL_TOK_QUALIFIED_NAME : SQL_TOK_IDENTIFIER, end, true};
}

// From a quote: a string, a delimited identifier or a quoted company-number column; 0 as code when
// the quote is not closed on its line.
Match ScanQuoted(const Text &t, size_t p, bool ansi) {
  size_t end = StringEnd(t, p);
  if (end == 0) return {0, p + 1, false};
  if (t.At(p) == '\'') return {SQL_TOK_STRING_LITERAL, end, true};
  if (!ansi) return {SQL_TOK_STRING_LITERAL, end, true};
  if (end - p == 9 && t.Spells(p + 1, "_COMPNR")) return {SQL_TOK_IDENTIFIER, end, true};
  if (end - p == 12 && t.Spells(p + 1, "COMPANY_NR")) return {SQL_TOK_QUOTED_COMPANY_NR, end, true};
  return {SQL_TOK_DELIMITED_IDENTIFIER, end, true};
}

// From a digit, or a period before a digit.
Match ScanNumber(const Text &t, size_t p) {
  size_t i = DigitsEnd(t, p);
  if (t.At(i) != '.') return {IntegerCode(t, p, i), i, true};
  return {SQL_TOK_UNSIGNED_REAL, ExponentEnd(t, DigitsEnd(t, i + 1)), true};
}

// From a colon: a host parameter (:1, :name.part$), else the colon.
Match ScanColon(const Text &t, size_t p) {
  unsigned char c = t.At(p + 1);
  size_t i = p + 1;
  if (c >= '1' && c <= '9') return {SQL_TOK_HOST_PARAMETER, DigitsEnd(t, i), true};
  if (!IsLetter(c) && c != '_') return {SQL_TOK_COLON, p + 1, false};
  while (IsWordChar(t.At(i)) || t.At(i) == '.') ++i;
  if (t.At(i) == '$') ++i;
  return {SQL_TOK_HOST_PARAMETER, i, true};
}

// The one- and two-character punctuation at p; code 0 when none starts there.
Match ScanPunctuation(const Text &t, size_t p) {
  unsigned char c = t.At(p), d = t.At(p + 1);
  auto one = [p](int code) { return Match{code, p + 1, false}; };
  auto two = [p](int code) { return Match{code, p + 2, false}; };
  switch (c) {
    case '&': return one(SQL_TOK_AMPERSAND);
    case '*': return one(SQL_TOK_ASTERISK);
    case '\\': return one(SQL_TOK_BACKSLASH);
    case ',': return one(SQL_TOK_COMMA);
    case '$': return one(SQL_TOK_DOLLAR);
    case '=': return one(SQL_TOK_EQUALS);
    case '{': return one(SQL_TOK_LEFT_BRACE);
    case '[': return one(SQL_TOK_LEFT_BRACKET);
    case '(': return one(SQL_TOK_LEFT_PAREN);
    case '-': return one(SQL_TOK_MINUS);
    case '+': return one(SQL_TOK_PLUS);
    case '}': return one(SQL_TOK_RIGHT_BRACE);
    case ']': return one(SQL_TOK_RIGHT_BRACKET);
    case ')': return one(SQL_TOK_RIGHT_PAREN);
    case ';': return one(SQL_TOK_SEMICOLON);
    case '/': return one(SQL_TOK_SOLIDUS);
    case '?': return one(SQL_TOK_QUESTION_MARK);
    case '.': return one(SQL_TOK_PERIOD);
    case '>': return d == '=' ? two(SQL_TOK_GREATER_EQUALS) : one(SQL_TOK_GREATER);
    case '<':
      if (d == '=') return two(SQL_TOK_LESS_EQUALS);
      return d == '>' ? two(SQL_TOK_NOT_EQUALS) : one(SQL_TOK_LESS);
    case '!': return d == '=' ? two(SQL_TOK_NOT_EQUALS) : Match{0, p, false};
    case '#':
      if (d == '>')
        return t.At(p + 2) == '=' ? Match{SQL_TOK_HASH_GREATER_EQUALS, p + 3, false}
                                  : two(SQL_TOK_HASH_GREATER);
      if (d == '<')
        return t.At(p + 2) == '=' ? Match{SQL_TOK_HASH_LESS_EQUALS, p + 3, false} : two(SQL_TOK_HASH_LESS);
      return Match{0, p, false};
    default: return Match{0, p, false};
  }
}

size_t LineEnd(const Text &t, size_t i) {
  const void *nl = std::memchr(t.s + i, '\n', t.n - i);
  return nl ? static_cast<const char *>(nl) - t.s : t.n;
}

}  // namespace

void sql_scan_set_text(SQLScanState &state, const char *text, size_t length) {
  state.text = text;
  state.length = text ? length : 0;
  state.position = 0;
  state.lineno = 1;
  state.token.clear();
  state.token_offset = 0;
}

int sql_yylex(SQLScanState &state) {
  const Text t{state.text, state.length};
  const bool ansi = (state.parse_mode & SQL_PARSE_MODE_ANSI) != 0;
  size_t p = state.position;
  Match m{0, 0, false};
  for (;; ++p) {
    if (p >= t.n) {  // the end of the text, on this call and every one after it
      state.position = t.n;
      state.token.clear();
      state.token_offset = t.n;
      return 0;
    }
    unsigned char c = t.At(p);
    if (IsBlank(c)) continue;
    if (c == '\n') {
      ++state.lineno;
      continue;
    }
    // The bar comment in either mode but for the double bar in parse mode 'ansi'; the double-dash
    // comment in parse mode 'ansi' only (outside it, two minus signs). Neither takes the newline.
    if ((c == '|' && !(ansi && t.At(p + 1) == '|')) || (c == '-' && ansi && t.At(p + 1) == '-')) {
      p = LineEnd(t, p) - 1;
      continue;
    }
    break;
  }
  unsigned char c = t.At(p);
  if (c == '|')
    m = {SQL_TOK_CONCAT, p + 2, false};
  else if (IsLetter(c) || c == '_')
    m = ScanWord(t, p, ansi);
  else if (c == '\'' || c == '"')
    m = ScanQuoted(t, p, ansi);
  else if (IsDigit(c) || (c == '.' && IsDigit(t.At(p + 1))))
    m = ScanNumber(t, p);
  else if (c == ':')
    m = ScanColon(t, p);
  else
    m = ScanPunctuation(t, p);
  if (m.code == 0) m = {c, p + 1, false};  // a byte that starts no token: its own code

  state.token.assign(t.s + p, m.end - p);
  state.token_offset = p;
  state.position = m.end;
  if (m.valued)
    state.value = state.token.c_str();
  else if (m.code == SQL_TOK_UNSIGNED_INTEGER)
    state.value = Upper(c) == 'T' ? "1" : "0";
  return m.code;
}

const char *sql_yyget_text(const SQLScanState &state) { return state.token.c_str(); }

int sql_yyget_lineno(const SQLScanState &state) { return state.lineno; }
