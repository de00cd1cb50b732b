// The role-condition scanner, written by hand over the text in place: at each position the longest
// text a rule matches, the earlier rule on a tie. The rules: the one-character operators, the pairs
// >= <= <> !=, AND and OR without regard to case (a longer name wins: andx is a name), names
// (a letter or underscore, then letters, digits, underscores and full stops, and at most one
// closing dollar sign), strings in double or single quotes on one line with the quote doubled
// inside, integers, reals (digits with a full stop, or a full stop and digits, with an optional
// exponent), blanks, tabs and line ends skipped, and any other byte as its own code. Letters and
// digits are those of the "C" locale; a carriage return is not a blank.
#include "sql/parse/sql_role_scanner.h"

namespace {

bool IsLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether the n bytes at s spell `word` (uppercase) without regard to case.
bool SameWord(const char *s, size_t n, const char *word) {
  for (size_t i = 0; i < n; ++i, ++word)
    if (*word == 0 || (static_cast<unsigned char>(s[i]) & ~0x20) != static_cast<unsigned char>(*word)) return false;
  return *word == 0;
}

int OneCharacter(char c) {
  switch (c) {
    case '&': return ROLE_TOK_AMP;
    case '*': return ROLE_TOK_STAR;
    case '\\': return ROLE_TOK_BACKSLASH;
    case '=': return ROLE_TOK_EQ;
    case '>': return ROLE_TOK_GT;
    case '(': return ROLE_TOK_LPAREN;
    case '<': return ROLE_TOK_LT;
    case '-': return ROLE_TOK_MINUS;
    case '+': return ROLE_TOK_PLUS;
    case ')': return ROLE_TOK_RPAREN;
    case '/': return ROLE_TOK_SOLIDUS;
    default: return 0;
  }
}

int Pair(char a, char b) {
  if (b == '=' && a == '>') return ROLE_TOK_GE;
  if (b == '=' && a == '<') return ROLE_TOK_LE;
  if ((a == '<' && b == '>') || (a == '!' && b == '=')) return ROLE_TOK_NE;
  return 0;
}

// The end of the exponent that may follow a real's digits at i (i itself when there is none).
size_t ExponentEnd(const char *s, size_t n, size_t i) {
  if (i >= n || (s[i] != 'e' && s[i] != 'E')) return i;
  size_t j = i + 1;
  if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
  if (j >= n || !IsDigit(s[j])) return i;
  while (j < n && IsDigit(s[j])) ++j;
  return j;
}

// The end of the longest quoted string that starts with the quote at i, or i when the quote is not
// closed on its line. A quote inside is either the closing one or the first of a doubled pair.
size_t StringEnd(const char *s, size_t n, size_t i) {
  const char quote = s[i];
  size_t end = i;
  for (size_t j = i + 1; j < n && s[j] != '\n';) {
    if (s[j] != quote) {
      ++j;
      continue;
    }
    end = j + 1;
    if (j + 1 >= n || s[j + 1] != quote) break;
    j += 2;
  }
  return end;
}

}  // namespace

void sql_scyy_scan_bytes(SQLRoleScanState &state, const char *bytes, size_t length) {
  state.text = bytes;
  state.length = length;
  state.position = 0;
  state.token.clear();
}

int sql_scyylex(SQLRoleScanState &state) {
  const char *s = state.text;
  const size_t n = state.length;
  size_t p = state.position;
  while (p < n && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n')) ++p;
  if (p >= n) {
    state.position = n;
    state.token.clear();
    return 0;
  }
  const unsigned char c = static_cast<unsigned char>(s[p]);
  size_t end = p + 1;
  int code = c;
  if (p + 1 < n && Pair(s[p], s[p + 1])) {
    code = Pair(s[p], s[p + 1]);
    end = p + 2;
  } else if (OneCharacter(s[p])) {
    code = OneCharacter(s[p]);
  } else if (IsLetter(c) || c == '_') {
    while (end < n && (IsLetter(s[end]) || IsDigit(s[end]) || s[end] == '_' || s[end] == '.')) ++end;
    if (end < n && s[end] == '$') ++end;
    code = SameWord(s + p, end - p, "AND") ? ROLE_TOK_AND
           : SameWord(s + p, end - p, "OR") ? ROLE_TOK_OR
                                             : ROLE_TOK_IDENTIFIER;
  } else if (c == '"' || c == '\'') {
    size_t e = StringEnd(s, n, p);
    if (e > p) {
      end = e;
      code = ROLE_TOK_STRING_LITERAL;
    }
  } else if (IsDigit(c)) {
    while (end < n && IsDigit(s[end])) ++end;
    code = ROLE_TOK_INTEGER_LITERAL;
    if (end < n && s[end] == '.') {
      ++end;
      while (end < n && IsDigit(s[end])) ++end;
      end = ExponentEnd(s, n, end);
      code = ROLE_TOK_REAL_LITERAL;
    }
  } else if (c == '.' && p + 1 < n && IsDigit(s[p + 1])) {
    while (end < n && IsDigit(s[end])) ++end;
    end = ExponentEnd(s, n, end);
    code = ROLE_TOK_REAL_LITERAL;
  }
  state.token.assign(s + p, end - p);
  state.position = end;
  return code;
}
