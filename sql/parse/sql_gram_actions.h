// The grammar's actions and the parse aid: what each production builds and checks. Included by
// the generated parser only; everything reads and writes the one parse-state record.
#pragma once
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "base/al_date.h"
#include "base/al_tz.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/parse/sql_parse.h"
#include "sql/vt/sql_pt_table_ref.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_multijoin.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_case.h"
#include "sql/vt/sql_vtsc_cast.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/sql_vtsc_scalar_subquery.h"
#include "sql/vt/sql_vtsc_conditions.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_dyadic.h"
#include "sql/vt/sql_vtsc_enum_text.h"
#include "sql/vt/sql_vtsc_function.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_refers.h"
#include "sql/vt/sql_vtsc_row_value.h"
#include "sql/vt/sql_vtsc_set_func.h"
#include "sql/vt/sql_vtsc_substr.h"

// Builds the parse tree bottom-up: an action takes the objects of a production's symbols off
// ps.stack, joins them into a new node and puts that node back. The stack owns the objects between
// actions, while the parser's symbol values hold bare pointers to them, so the two must move in
// step; pop_as and top_as compare them and raise an internal error when they differ. Helpers that
// already hold their operands take and return owning pointers, so a syntax error thrown midway
// frees what they hold. Mistakes in the statement leave as SQLExSyntaxError with a state, a text
// and a line. The statement-level functions at the end are declarations.
void *sql_parse_stack_alloc(SQLParseState &ps, size_t size);
void sql_parse_stack_free(SQLParseState &ps, void *block);

namespace sqlgram {

using Obj = std::unique_ptr<SQLVTObject>;

// For errors whose line differs from the parser's current one; the parse state is taken just to
// keep the two overloads alike.
[[noreturn]] inline void fail(const SQLParseState &, const char *state, const SQLString &text, int32_t line) {
  throw SQLExSyntaxError(state, text, line);
}
// Uses the line the parser has reached, which can lie after the start of a construct spanning
// several lines.
[[noreturn]] inline void fail(const SQLParseState &ps, const char *state, const SQLString &text) {
  fail(ps, state, text, ps.Line());
}

// Pops the entry of a symbol whose value is `expected`; the two must agree.
template <class T> std::unique_ptr<T> pop_as(SQLParseState &ps, SQLVTObject *expected) {
  // Pop hands over ownership, so from here on the object must be returned in the smart pointer or
  // deleted.
  SQLVTObject *o = ps.stack->Pop();
  if (o != expected) SQLInternalError("Statement\\SQLParser", __LINE__, "Object stack out of step with the parser");
  // A null entry is a legal value, the one PUSHNULL leaves for an absent part. It comes back as an
  // empty pointer, so callers with optional operands must test for it.
  if (!o) return nullptr;
  T *t = dynamic_cast<T *>(o);
  if (!t) {
    // The stack has already let go of the object and no smart pointer holds it yet, so it is freed
    // before the error is raised.
    delete o;
    SQLInternalError("Statement\\SQLParser", __LINE__, "Unexpected object on the object stack");
  }
  return std::unique_ptr<T>(t);
}
// Looks at the top object without taking it: the stack stays the owner and the pointer is good
// until that entry is popped. Unlike pop_as, a null entry is an error here, since there would be
// nothing to work on.
template <class T> T *top_as(SQLParseState &ps, SQLVTObject *expected) {
  SQLVTObject *o = ps.stack->Top();
  T *t = dynamic_cast<T *>(o);
  if (o != expected || !t) SQLInternalError("Statement\\SQLParser", __LINE__, "Object stack out of step with the parser");
  return t;
}
template <class T> SQLVTObject *push(SQLParseState &ps, std::unique_ptr<T> object) {
  // The bare pointer is read before the move empties `object`. The caller must store it as the
  // symbol's value, because pop_as later compares the popped entry with exactly this pointer.
  SQLVTObject *raw = object.get();
  ps.stack->Push(std::unique_ptr<SQLVTObject>(std::move(object)));
  return raw;
}
// These macros expect a variable named ps in the calling action; POP and TOP also expect a symbol
// value with an obj member. Several POPs in one action must run from the last pushed symbol to the
// first.
#define POP(T, v) sqlgram::pop_as<T>(ps, (v).obj)
#define TOP(T, v) sqlgram::top_as<T>(ps, (v).obj)
#define PUSH(x) sqlgram::push(ps, x)
// Pushes a null entry and, through the comma operator, yields null as the symbol's value. An
// absent optional part thus still takes up one stack entry, and the action that uses it pops a
// fixed number of entries either way.
#define PUSHNULL() (ps.stack->Push(static_cast<SQLVTObject *>(nullptr)), static_cast<SQLVTObject *>(nullptr))

// Unquoting: the quote is the first character; a quote inside is dropped and the next character
// copied; 0x9B and its three bytes are copied whole.
inline SQLString sql_unquote(const char *token) {
  size_t n = std::strlen(token);
  SQLString out;
  // Anything shorter than two characters cannot hold an opening and a closing quote and gives an
  // empty string.
  if (n < 2) return out;
  char q = token[0];
  // Runs from after the opening quote to before the closing one. For 'it''s' (n = 7) it copies i
  // and t, drops the quote at index 3, copies the one at index 4, copies s and stops at index 6,
  // giving it's.
  for (size_t i = 1; i + 1 < n; ++i) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    if (c == 0x9B) {
      // The limit n - 1 keeps a sequence cut short from taking in the closing quote. Copying the
      // bytes whole also keeps one that equals the quote character from being dropped.
      size_t k = std::min(n - 1, i + 4);
      out.append(token + i, k - i);
      // The loop's own increment then moves on to k, the first byte after the sequence.
      i = k - 1;
    } else if (token[i] == q) {
      // The test keeps the copied character before the closing quote; a lone quote at the very end
      // of the content is dropped with nothing copied for it.
      if (i + 2 < n) out += token[++i];
    } else {
      out += token[i];
    }
  }
  return out;
}
// c'...': unquoted, then backslashes: \xHH one byte, else the next character.
inline SQLString sql_c_string(const char *token) {
  // token + 1 skips the leading c, so that the quote is the first character, as sql_unquote needs.
  // Doubled quotes are therefore resolved before any backslash is looked at.
  SQLString s = sql_unquote(token + 1), out;
  // Setting bit 0x20 turns A to F into lower case, and 'a' is 97, so 97 - 87 = 10. The character
  // must be a hexadecimal digit, as the lambda does not check it.
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 87; };
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is copied as it is.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
    } else if (s[i + 1] == 'x' && i + 3 < s.size()) {
      // \x41 gives 4 * 16 + 1 = 65, the letter A. Without two characters after the x this branch
      // is not taken, and the last one copies the x as an ordinary escaped character.
      out += static_cast<char>(digit(s[i + 2]) * 16 + digit(s[i + 3]));
      i += 3;
    } else {
      out += s[++i];
    }
  }
  return out;
}

// Takes the line from the parser now, because the name text itself carries none for later error
// messages.
inline std::unique_ptr<SQLVTName> name_part(SQLParseState &ps, const SQLString &text) {
  auto n = std::make_unique<SQLVTName>(text);
  n->line = ps.Line();
  return n;
}
inline std::unique_ptr<SQLVTSCIdentifier> qualified_ident(SQLParseState &ps, const char *text) {
  return std::make_unique<SQLVTSCIdentifier>(name_part(ps, text));
}
// Sets the line on a bare pointer and returns the same pointer, so a new node can be lined inside
// the constructor call of its smart pointer. Ownership does not change.
template <class E> E *lined(E *e, int32_t line) {
  e->line = line;
  return e;
}
// The owning form: the node passes through and comes back. Callers name the base class as E, which
// converts a derived condition to the base pointer on the way in.
template <class E> std::unique_ptr<E> lined(std::unique_ptr<E> e, int32_t line) {
  e->line = line;
  return e;
}
// Literals.
inline std::unique_ptr<SQLVTSCIntegerConst> integer_const(SQLParseState &ps, const char *text) {
  // from_chars reports overflow instead of wrapping: 2147483647 is accepted and 2147483648 ends in
  // 42I05. Only the error code is looked at, so the token must consist of digits; characters after
  // them would go unnoticed.
  int32_t v = 0;
  auto r = std::from_chars(text, text + std::strlen(text), v, 10);
  if (r.ec != std::errc()) fail(ps, "42I05", SQLString("The value of the numeric literal '") + text + "' is out of range");
  auto c = std::make_unique<SQLVTSCIntegerConst>(v);
  c->line = ps.Line();
  return c;
}
inline SQLVTObject *negate_integer(SQLParseState &ps, const SQLYYValue &v) {
  // The positive constant is popped and a new one pushed in its place, so the stack depth stays
  // the same and the old line is kept. Negating in 64 bits avoids overflow in the negation itself.
  auto i = pop_as<SQLVTSCIntegerConst>(ps, v.obj);
  auto n = std::make_unique<SQLVTSCIntegerConst>(static_cast<int32_t>(-static_cast<int64_t>(i->Value())));
  n->line = i->line;
  return push(ps, std::move(n));
}
inline std::unique_ptr<SQLVTSCRealConst> real_const(SQLParseState &ps, const char *text, bool negative) {
  // The token is read without its sign, which is applied when the node is built, so the error text
  // quotes the literal without a minus.
  double v = 0;
  auto r = std::from_chars(text, text + std::strlen(text), v);
  if (r.ec != std::errc()) fail(ps, "42I05", SQLString("The value of the numeric literal '") + text + "' is out of range");
  return std::unique_ptr<SQLVTSCRealConst>(lined(new SQLVTSCRealConst(negative ? -v : v), ps.Line()));
}
inline std::unique_ptr<SQLVTSCStringConst> string_const(SQLParseState &ps, const SQLString &text) {
  return std::unique_ptr<SQLVTSCStringConst>(lined(new SQLVTSCStringConst(text), ps.Line()));
}
inline std::unique_ptr<SQLVTSCRawConst> raw_const(SQLParseState &ps, const char *token) {
  size_t n = std::strlen(token);
  // The first two characters are a prefix and each pair after them makes one byte: a token of 6
  // characters gives (6 - 2) / 2 = 2 bytes. The token must have at least two characters, since n
  // is unsigned.
  size_t bytes = (n - 2) / 2;
  std::string raw(bytes, '\0');
  // A token of the prefix alone skips the conversion and becomes a raw constant of length 0.
  if (bytes) SQLHexToRaw(token + 2, bytes * 2, reinterpret_cast<unsigned char *>(raw.data()));
  return std::unique_ptr<SQLVTSCRawConst>(
      lined(new SQLVTSCRawConst(raw.data(), static_cast<int32_t>(raw.size())), ps.Line()));
}
// Reads digits from p; false when there are none.
inline bool read_number(const char *&p, const char *end, int &out) {
  // Fails without moving p, so a missing number, or a sign in its place, is reported as a
  // malformed literal by the caller.
  if (p >= end || *p < '0' || *p > '9') return false;
  long v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    // Growth stops once v reaches 100000000, so at most nine significant digits count and the
    // value fits an int. The remaining digits are still passed over: 12345678901 gives 123456789
    // with p after the final 1.
    if (v < 100000000) v = v * 10 + (*p - '0');
    ++p;
  }
  out = static_cast<int>(v);
  return true;
}
// quote Y '-' M '-' D then what `rest` reads, closing quote, end.
inline bool read_date(const char *&p, const char *end, int &y, int &m, int &d) {
  // Each step runs only if the one before it succeeded, moving p along. After a failure p may
  // stand anywhere in the text, so callers must not read on from it. Leading zeros are optional:
  // 2024-2-9 and 2024-02-09 give the same numbers.
  return read_number(p, end, y) && p < end && *p++ == '-' && read_number(p, end, m) && p < end && *p++ == '-' &&
         read_number(p, end, d);
}
// The quote must be the last character of the token, so anything between the last number and it,
// even a space, makes the literal invalid.
inline bool closes(const char *p, const char *end) { return p + 1 == end && (*p == '\'' || *p == '"'); }
inline std::unique_ptr<SQLVTSCDateConst> date_const(int32_t day, int32_t line) {
  return std::unique_ptr<SQLVTSCDateConst>(lined(new SQLVTSCDateConst(day), line));
}
inline std::unique_ptr<SQLVTSCDateConst> date_literal(SQLParseState &ps, const char *token) {
  // p starts after the opening quote. A text of the wrong form, such as '2024-02' with its day
  // missing, fails with 42I84; one of the right form whose day number comes out negative fails
  // with 42I24.
  const char *p = token + 1, *end = token + std::strlen(token);
  int y, m, d;
  if (!read_date(p, end, y, m, d) || !closes(p, end)) fail(ps, "42I84", SQLString("Invalid date string ") + token);
  int32_t day = al_date_to_num(y, m, d);
  if (day < 0) fail(ps, "42I24", SQLString("Date string ") + token + " does not represent a valid date");
  return date_const(day, ps.Line());
}
inline std::unique_ptr<SQLVTSCDateConst> date_to_num(SQLParseState &ps, const char *y, const char *m,
                                                     const char *d) {
  // The parts arrive as text so that the error can quote them as they were written; a negative day
  // number means there is no such date.
  int32_t day = al_date_to_num(std::atoi(y), std::atoi(m), std::atoi(d));
  if (day < 0)
    fail(ps, "42I24", SQLString("DATE.TO.NUM(") + y + "," + m + "," + d + ") does not represent a valid date");
  return date_const(day, ps.Line());
}
inline std::unique_ptr<SQLVTSCTimestampConst> timestamp_literal(SQLParseState &ps, const char *token) {
  const char *p = token + 1, *end = token + std::strlen(token);
  int y, mo, d, h, mi, s;
  // Checks the form alone: date, one space, then hours, minutes and seconds parted by colons, all
  // three required. Ranges are checked further down and have a state of their own.
  if (!read_date(p, end, y, mo, d) || p >= end || *p++ != ' ' || !read_number(p, end, h) || p >= end ||
      *p++ != ':' || !read_number(p, end, mi) || p >= end || *p++ != ':' || !read_number(p, end, s) || !closes(p, end))
    fail(ps, "42I78", SQLString("Invalid timestamp string ") + token);
  SQLString bad = SQLString("Timestamp string ") + token + " does not represent a valid timestamp";
  // The ranges must be checked before the conversion, because the C mktime family accepts fields
  // out of range and carries them over: hour 25 would quietly become 1 o'clock of the next day.
  if (h > 23 || mi > 59 || s > 59 || al_date_to_num(y, mo, d) < 0) fail(ps, "42I77", bad);
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0, so 2024-3-5 is stored as 124, 2 and 5.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // By the C convention a negative value leaves it to the conversion to find out whether daylight
  // saving time applies.
  tm.tm_isdst = -1;
  // Cleared first because -1 alone does not tell a failure from the second before 1970; an ERANGE
  // left by an earlier call would make the test below misfire.
  errno = 0;
  // The parse flag decides whether the written time is taken as UTC or as local time, so the same
  // literal can give different values under different flags.
  int32_t t = (ps.flags & SQL_PARSE_UTC) ? al_timegm(&tm) : al_mktime(&tm);
  if (t == -1 && errno == ERANGE) fail(ps, "42I77", bad);
  // A time that converts but lies before the epoch gets its own state. Zero, the epoch itself, is
  // accepted. This test must follow the ERANGE one, which would otherwise be reported as 22501.
  if (t < 0)
    fail(ps, "22501",
         SQLString("Timestamp ") + token + " is out of range. Its UTC value should be at least 1970-1-1 0:0:0");
  return std::unique_ptr<SQLVTSCTimestampConst>(lined(new SQLVTSCTimestampConst(t), ps.Line()));
}
inline std::unique_ptr<SQLVTSCIntegerConst> interval_const(SQLParseState &ps, const char *token, int32_t negative,
                                                           bool seconds) {
  const char *p = token + 1, *end = token + std::strlen(token);
  SQLString invalid = SQLString("Invalid interval string ") + token;
  // Refuses an empty interval and a sign inside the quotes, which from_chars would accept as a
  // minus. The sign comes in through `negative` instead.
  if (p >= end || *p < '0' || *p > '9') fail(ps, "42I92", invalid);
  const char *q = p;
  while (q < end && *q >= '0' && *q <= '9') ++q;
  int32_t v = 0;
  // The range up to q holds digits only, at least one, so overflow is the one way this can fail.
  // It is tested before the closing quote, so a number too large is reported as such even when
  // other characters follow it.
  if (std::from_chars(p, q, v, 10).ec != std::errc())
    fail(ps, "42I92", SQLString("The value of the interval literal '") + token + "' is out of range");
  if (!closes(q, end)) fail(ps, "42I92", invalid);
  // v lies between 0 and 2147483647 here, so the negation cannot overflow.
  if (negative) v = -v;
  // Both interval classes are held through the integer constant's pointer, so the caller handles
  // days and seconds alike.
  std::unique_ptr<SQLVTSCIntegerConst> c;
  if (seconds) c = std::make_unique<SQLVTSCIntervalSecondsConst>(v);
  else c = std::make_unique<SQLVTSCIntervalDaysConst>(v);
  c->line = ps.Line();
  return c;
}
inline int32_t cast_length(SQLParseState &ps, std::unique_ptr<SQLVTSCIntegerConst> n) {
  // Consumes the constant and hands back its bare value. Zero is refused here because build_cast
  // reads a length of 0 as no length given.
  int32_t v = n->Value();
  n.reset();
  if (v == 0) fail(ps, "42I00", "Illegal target string length 0 in CAST specification");
  return v;
}

// Parameters and names.
inline std::unique_ptr<SQLVTSCParameterRef> parameter_ref(SQLParseState &ps, const char *hostvar) {
  // The first character of the token is left out of the parameter's name; without a token an
  // unnamed parameter is asked for.
  SQLParameter *p = hostvar ? sql_named_parameter(*ps.ctx, SQLString(hostvar + 1))
                            : sql_named_parameter(*ps.ctx, std::nullopt);
  return std::unique_ptr<SQLVTSCParameterRef>(lined(new SQLVTSCParameterRef(p), ps.Line()));
}
inline std::unique_ptr<SQLVTSCCast> implicit_date(SQLParseState &ps, int timestamp) {
  // The one flag picks both the parameter and the type it is cast to; the two choices must stay
  // matched.
  SQLParameter *p = timestamp ? ps.ctx->ImplicitTimestampParameter() : ps.ctx->ImplicitDateParameter();
  std::unique_ptr<SQLVTSCValueExpr> ref(lined(new SQLVTSCParameterRef(p), ps.Line()));
  auto c = std::make_unique<SQLVTSCCast>(std::move(ref), timestamp ? SQL_TIMESTAMP : SQL_DATE);
  c->line = ps.Line();
  return c;
}

// Value expressions.
// An operator at its left operand's line.
template <class Operator>
std::unique_ptr<Operator> binary_expr(SQLParseState &ps, const SQLYYValue &l, const SQLYYValue &r) {
  // The operands were pushed left to right, so the right one is on top and comes off first.
  // Popping in the other order would trip the check in pop_as.
  auto b = pop_as<SQLVTSCValueExpr>(ps, r.obj);
  auto a = pop_as<SQLVTSCValueExpr>(ps, l.obj);
  // Read before the move: once the operator has taken over `a`, the pointer is empty.
  int32_t line = a->line;
  auto e = std::make_unique<Operator>(std::move(a), std::move(b));
  e->line = line;
  return e;
}
// enum_description or text_content at the line of its keyword.
template <class F>
std::unique_ptr<F> function(SQLParseState &ps, int32_t line, const SQLYYValue &column, const SQLYYValue &language) {
  auto lang = pop_as<SQLVTSCValueExpr>(ps, language.obj);
  auto c = pop_as<SQLVTSCValueExpr>(ps, column.obj);
  // A negative line means the caller has no keyword line to give, and the column's line is used
  // instead.
  int32_t at = line < 0 ? c->line : line;
  auto e = std::make_unique<F>(std::move(c), std::move(lang));
  e->line = at;
  return e;
}
// A multi-language function at its column's line; without a language written, the statement's
// language parameter, marked used.
template <class F>
std::unique_ptr<F> ml_function(SQLParseState &ps, const SQLYYValue &column, const SQLYYValue &language) {
  auto lang = pop_as<SQLVTSCValueExpr>(ps, language.obj);
  auto c = pop_as<SQLVTSCValueExpr>(ps, column.obj);
  int32_t line = c->line;
  // An empty pointer means no language was written. The parameter reference made here has no token
  // of its own, so it gets the column's line for later errors.
  if (!lang) {
    ps.ctx->MarkLanguageUsed();
    lang = std::make_unique<SQLVTSCParameterRef>(ps.ctx->LanguageParameter());
    lang->line = line;
  }
  auto f = std::make_unique<F>(std::move(c), std::move(lang), ps.ctx);
  f->line = line;
  return f;
}
inline std::unique_ptr<SQLVTSCCast> build_cast(SQLParseState &, SQLVTSCValueExprPtr operand, SQLColumnType type) {
  // A string type without a length is refused, except over a parameter. The operand must not be
  // null, since its line is read in either case.
  if (type.type == 2 && type.length == 0 && !type.fixed && !operand->IsParameterRef())
    throw SQLExSyntaxError("42I00", "STRING type not allowed in CAST", operand->line);
  int32_t line = operand->line;
  auto c = std::make_unique<SQLVTSCCast>(std::move(operand), type);
  c->line = line;
  return c;
}
inline SQLVTSCValueExprPtr substr(SQLParseState &ps, const SQLYYValue &v, const SQLYYValue &start,
                                  const SQLYYValue &length) {
  // Length, start and source come off in the reverse of the order they were written. A null length
  // passes through to the node unchanged.
  auto len = pop_as<SQLVTSCValueExpr>(ps, length.obj);
  auto s = pop_as<SQLVTSCValueExpr>(ps, start.obj);
  auto b = pop_as<SQLVTSCValueExpr>(ps, v.obj);
  int32_t line = b->line;
  return SQLVTSCValueExprPtr(lined(new SQLVTSCSubstr(std::move(b), std::move(s), std::move(len)), line));
}
// The parse aid's substring-or-indexing: name(a), name(a; len), name(a, i [; len]).
inline SQLVTSCValueExprPtr build_substring_or_indexing(SQLVTSCValueExprPtr base, SQLVTSCValueExprPtr first,
                                                       SQLVTSCValueExprPtr index, SQLVTSCValueExprPtr length) {
  int32_t line = base->line;
  // name(a) alone can mean a substring or an array element, so a node that leaves the question
  // open is built. A second argument or a length settles it.
  if (!index && !length)
    return SQLVTSCValueExprPtr(lined(new SQLVTSCSubstrOrIndexing(std::move(base), std::move(first)), line));
  // The element is picked first and the substring taken from it: name(2, 3; 4) becomes the
  // substring of name indexed by 3, from 2 with length 4. Without an index, name(2; 4) is a
  // substring of the name itself.
  if (index) base = SQLVTSCValueExprPtr(lined(new SQLVTSCIndexing(std::move(base), std::move(index)), line));
  return SQLVTSCValueExprPtr(lined(new SQLVTSCSubstr(std::move(base), std::move(first), std::move(length)), line));
}
inline SQLVTSCValueExprPtr substr_or_indexing_call(SQLVTSCValueExprPtr name,
                                                                 std::unique_ptr<SQLVTSCValueExprList> args,
                                                                 SQLVTSCValueExprPtr length) {
  // The list must hold at least one argument, because front() is called on it below; more than two
  // are refused at the name's line.
  size_t n = args->items.size();
  if (n > 2)
    throw SQLExSyntaxError("42I00", "Incorrect number of arguments (" + std::to_string(n) + ") for substring operator",
                           name->line);
  SQLVTSCValueExprPtr first = std::move(args->items.front()), second;
  // With two arguments the first is the substring start and the second the array index, matching
  // build_substring_or_indexing's parameters.
  if (n == 2) second = std::move(args->items.back());
  return build_substring_or_indexing(std::move(name), std::move(first), std::move(second), std::move(length));
}
inline SQLVTSCValueExprPtr fold(int32_t kind, SQLVTSCValueExprPtr v) {
  int32_t line = v->line;
  return SQLVTSCValueExprPtr(lined(new SQLVTSCFold(kind, std::move(v)), line));
}
inline SQLVTSCValueExprPtr trim(int32_t spec, SQLVTSCValueExprPtr c, SQLVTSCValueExprPtr source, int char_line) {
  // The trim character may be absent, so it is tested before its line is read, even when the
  // caller asks for that line.
  int32_t line = char_line && c ? c->line : source->line;
  return SQLVTSCValueExprPtr(lined(new SQLVTSCTrim(spec, std::move(c), std::move(source)), line));
}
inline std::unique_ptr<SQLVTSCSetFuncSpec> set_func(int32_t kind, SQLVTSCValueExprPtr v) {
  int32_t line = v->line;
  auto f = std::make_unique<SQLVTSCSetFuncSpec>(kind, std::move(v));
  f->line = line;
  return f;
}
inline void raise_set_function(SQLParseState &ps, const SQLVTSCSetFuncSpec &f) {
  // Slot 0 at the current depth records that a set function occurred, slot 1 that one other than
  // COUNT did. COUNT on its own raises slot 0 alone, and other depths are left untouched.
  ps.set_functions[ps.depth][0] = 1;
  if (f.Kind() != SQLVTSCSetFuncSpec::COUNT) ps.set_functions[ps.depth][1] = 1;
}
inline std::unique_ptr<SQLVTSCCaseWhenClauseList> when_list(std::unique_ptr<SQLVTSCCaseWhenClause> w) {
  auto l = std::make_unique<SQLVTSCCaseWhenClauseList>();
  // The list starts at the line of its first clause, read before the clause is moved into it.
  l->line = w->line;
  l->Append(std::move(w));
  return l;
}
inline SQLVTSCValueExprPtr build_case(SQLParseState &, int32_t line, SQLVTSCValueExprPtr operand,
                                      std::unique_ptr<SQLVTSCCaseWhenClauseList> whens, SQLVTSCValueExprPtr els) {
  // A missing result expression shows up as a null pointer, in the ELSE as in the clauses. CASE
  // WHEN c THEN NULL END leaves `value` false and fails with 42I85, since no branch would give the
  // expression a type.
  bool value = els != nullptr;
  for (const auto &w : whens->clauses) value = value || w->result != nullptr;
  if (!value)
    throw SQLExSyntaxError(
        "42I85", "At least one of the result expressions of a CASE expression must specify a value expression", line);
  SQLVTSCValueExprPtr c;
  // An operand makes it a simple CASE, whose clauses compare with that operand; without one it is
  // a searched CASE.
  if (operand) c = std::make_unique<SQLVTSCSimpleCase>(std::move(operand), std::move(whens), std::move(els));
  else c = std::make_unique<SQLVTSCSearchedCase>(std::move(whens), std::move(els));
  c->line = line;
  return c;
}
// A COALESCE argument's clause, at the argument's line.
inline std::unique_ptr<SQLVTSCCaseWhenClause> coalesce_clause(SQLVTSCValueExprPtr e) {
  int32_t line = e->line;
  auto w = std::make_unique<SQLVTSCCaseWhenClause>(std::move(e));
  w->line = line;
  return w;
}
inline SQLVTSCValueExprPtr build_coalesce(int32_t line, SQLVTSCValueExprPtr first,
                                          std::unique_ptr<SQLVTSCCaseWhenClauseList> rest) {
  // The first argument was parsed apart from the others, so a new list puts it in front: for
  // COALESCE(a, b, c), a goes in first and then b and c are moved over from `rest`, whose emptied
  // list is freed on return.
  auto l = std::make_unique<SQLVTSCCaseWhenClauseList>();
  l->line = line;
  l->Append(coalesce_clause(std::move(first)));
  for (auto &w : rest->clauses) l->Append(std::move(w));
  SQLVTSCValueExprPtr c = std::make_unique<SQLVTSCCoalesce>(std::move(l));
  c->line = line;
  return c;
}

// Conditions.
// AND and OR at the left operand's line; nested ones flatten.
inline SQLVTSCSearchCondPtr and_cond(SQLVTSCSearchCondPtr a, SQLVTSCSearchCondPtr b) {
  int32_t line = a->line;
  return lined<SQLVTSCSearchCond>(std::make_unique<SQLVTSCAnd>(std::move(a), std::move(b)), line);
}
inline SQLVTSCSearchCondPtr binary_cond(SQLParseState &ps, int32_t is_or, const SQLYYValue &l, const SQLYYValue &r) {
  auto b = pop_as<SQLVTSCSearchCond>(ps, r.obj);
  auto a = pop_as<SQLVTSCSearchCond>(ps, l.obj);
  // AND goes through the shared helper; the code below handles OR alone.
  if (!is_or) return and_cond(std::move(a), std::move(b));
  int32_t line = a->line;
  return lined<SQLVTSCSearchCond>(std::make_unique<SQLVTSCOr>(std::move(a), std::move(b)), line);
}
inline SQLVTSCSearchCondPtr wrap_not(SQLVTSCSearchCondPtr c, int32_t negated) {
  // Without a negation the condition goes back as it came, so callers can pass their flag on
  // unconditionally. The negated forms of BETWEEN, LIKE, IN and IS NULL are thus the plain
  // predicate inside a NOT node.
  if (!negated) return c;
  int32_t line = c->line;
  return lined<SQLVTSCSearchCond>(std::make_unique<SQLVTSCNot>(std::move(c)), line);
}
inline SQLVTSCSearchCondPtr not_cond(SQLParseState &ps, const SQLYYValue &v) {
  return wrap_not(pop_as<SQLVTSCSearchCond>(ps, v.obj), 1);
}
inline SQLVTSCSearchCondPtr comparison(SQLVTSCRowValueConstrPtr l, int32_t op, SQLVTSCRowValueConstrPtr r) {
  int32_t line = l->line;
  return lined<SQLVTSCSearchCond>(std::make_unique<SQLVTSCComparison>(std::move(l), op, std::move(r)), line);
}
inline SQLVTSCSearchCondPtr range_cond(SQLParseState &ps, int32_t in_range, const SQLYYValue &v, int32_t negated,
                                       const SQLYYValue &lo, const SQLYYValue &hi) {
  // The upper bound was pushed last and comes off first, then the lower bound, then the tested
  // value, whose line the condition takes.
  auto h = pop_as<SQLVTSCRowValueConstr>(ps, hi.obj);
  auto l = pop_as<SQLVTSCRowValueConstr>(ps, lo.obj);
  auto x = pop_as<SQLVTSCRowValueConstr>(ps, v.obj);
  int32_t line = x->line;
  SQLVTSCSearchCondPtr c;
  if (in_range) c = std::make_unique<SQLVTSCInRange>(std::move(x), std::move(l), std::move(h));
  else c = std::make_unique<SQLVTSCBetween>(std::move(x), std::move(l), std::move(h));
  c->line = line;
  return wrap_not(std::move(c), negated);
}
// The subquery node the grammar built.
inline SQLVTNodePtr subquery_node(Obj query) {
  // The type is checked while `query` still owns the object, and ownership is released afterwards
  // for the cast. A null query fails the same test.
  if (!dynamic_cast<SQLVTNode *>(query.get()))
    SQLInternalError("Statement\\SQLGrammar", __LINE__, "Subquery is not a query node");
  return SQLVTNodePtr(static_cast<SQLVTNode *>(query.release()));
}
inline SQLVTSCSearchCondPtr build_exists_predicate(Obj query) {
  // The query must not be null: its line is read before subquery_node gets to check it.
  int32_t line = query->line;
  return lined<SQLVTSCSearchCond>(std::make_unique<SQLVTSCExists>(subquery_node(std::move(query))), line);
}
// A one-member row value gives up its expression; else the error at the row value's line.
inline SQLVTSCValueExprPtr single_value(SQLVTSCRowValueConstrPtr row, const char *state, const char *text) {
  if (row->GetCount() != 1) throw SQLExSyntaxError(state, text, row->line);
  // First sets the row's cursor, which RemoveCurrent needs. Removing the member hands the
  // expression to the caller, so it outlives the row value, which is destroyed on return.
  row->First();
  return row->RemoveCurrent();
}
inline std::unique_ptr<SQLVTSCSearchCond> build_like_predicate(SQLVTSCRowValueConstrPtr row, SQLVTSCValueExprPtr pattern,
                                                               SQLVTSCValueExprPtr escape, int32_t negated,
                                                               int32_t kind) {
  // LIKE tests one expression, so a row such as (a, b) is refused at the row's line. The pattern,
  // the escape and the kind go into the node unchecked here.
  auto v = single_value(std::move(row), "42I08", "Combined expression in LIKE predicate");
  int32_t line = v->line;
  SQLVTSCSearchCondPtr c = std::make_unique<SQLVTSCLike>(std::move(v), std::move(pattern), std::move(escape), kind);
  c->line = line;
  return wrap_not(std::move(c), negated);
}
inline std::unique_ptr<SQLVTSCSearchCond> like_pred(SQLParseState &ps, const SQLYYValue &row, int32_t negated,
                                                    const SQLYYValue &pattern, const SQLYYValue &escape, int32_t kind) {
  // Reverse order of writing: escape, pattern, row. An absent escape arrives as a null entry and
  // stays an empty pointer.
  auto e = pop_as<SQLVTSCValueExpr>(ps, escape.obj);
  auto p = pop_as<SQLVTSCValueExpr>(ps, pattern.obj);
  auto r = pop_as<SQLVTSCRowValueConstr>(ps, row.obj);
  return build_like_predicate(std::move(r), std::move(p), std::move(e), negated, kind);
}
inline void check_escape(const SQLVTSCStringConst &e) {
  const SQLString &text = e.Text();
  // Exactly one character is allowed, so both an empty text and 'ab' fail with 22019.
  if (text.size() != 1) throw SQLExSyntaxError("22019", "Invalid escape character '" + text + "'", e.line);
}
inline std::unique_ptr<SQLVTSCSearchCond> build_in_subquery_predicate(SQLVTSCRowValueConstrPtr row, Obj query,
                                                                      int32_t negated) {
  // Only the left side is reduced to a single expression here; how many columns the subquery
  // yields is not looked at.
  auto v = single_value(std::move(row), "42I26", "Combined expression in IN predicate");
  int32_t line = v->line;
  SQLVTSCSearchCondPtr c = std::make_unique<SQLVTSCInSubquery>(std::move(v), subquery_node(std::move(query)));
  c->line = line;
  return wrap_not(std::move(c), negated);
}
inline std::unique_ptr<SQLVTSCSearchCond> build_in_list_predicate(SQLVTSCRowValueConstrPtr row,
                                                                  SQLVTSCRowValueConstrPtr list,
                                                                  int32_t negated) {
  // The members of the list come as one row value, which the node takes over whole; only the left
  // side must be a single expression.
  auto v = single_value(std::move(row), "42I26", "Combined expression in IN predicate");
  int32_t line = v->line;
  SQLVTSCSearchCondPtr c = std::make_unique<SQLVTSCInSet>(std::move(v), std::move(list));
  c->line = line;
  return wrap_not(std::move(c), negated);
}
inline std::unique_ptr<SQLVTSCSearchCond> build_is_null_predicate(SQLVTSCRowValueConstrPtr row, int32_t negated) {
  auto v = single_value(std::move(row), "42I81", "Row value constructor in IS NULL predicate");
  int32_t line = v->line;
  SQLVTSCSearchCondPtr c = std::make_unique<SQLVTSCIsNull>(std::move(v));
  c->line = line;
  return wrap_not(std::move(c), negated);
}
inline void check_path_element(const SQLVTSCIdentifier &c) {
  // An element must have the form a.b; a bare name has no qualifier and is refused with 42I14.
  if (!c.Qualifier()) throw SQLExSyntaxError("42I14", "Invalid reference path element '" + c.Text() + "'", c.line);
}
inline std::unique_ptr<SQLVTSCCompnrSpec> compnr_parameter(SQLParseState &ps, std::unique_ptr<SQLVTSCIdentifier> ref,
                                                           const char *hostvar) {
  SQLParameter *p = hostvar ? sql_named_parameter(*ps.ctx, SQLString(hostvar + 1))
                            : sql_named_parameter(*ps.ctx, std::nullopt);
  // Unlike parameter_ref, which just wraps the parameter in a node, this action describes the
  // parameter and adds it to the statement itself.
  p->Describe(1, 0, 1);
  sql_add_statement_parameter(*ps.ctx, p);
  int32_t line = ref->line;
  auto c = std::make_unique<SQLVTSCCompnrSpec>(std::move(ref), p);
  c->line = line;
  return c;
}
inline std::unique_ptr<SQLVTSCCompnrSpec> compnr_value(SQLParseState &, std::unique_ptr<SQLVTSCIdentifier> ref,
                                                       std::unique_ptr<SQLVTSCIntegerConst> n) {
  // 999 is accepted and 1000 refused, at the line of the number itself.
  if (n->Value() > 999) throw SQLExSyntaxError("42I79", "Invalid company number " + std::to_string(n->Value()), n->line);
  int32_t line = ref->line;
  auto c = std::make_unique<SQLVTSCCompnrSpec>(std::move(ref), n->Value());
  c->line = line;
  return c;
}
inline std::unique_ptr<SQLVTSCCompnrSpec> compnr_list(SQLParseState &ps, std::unique_ptr<SQLVTSCIdentifier> ref,
                                                      std::unique_ptr<SQLVTLeastObject> list) {
  auto numbers = std::make_unique<SQLVTCompnrList>();
  for (int32_t i = 0; i < list->Count(); ++i) {
    // The same upper limit as for a single number, but reported at the line of the reference. The
    // check also makes the narrowing to 32 bits below lossless for large codes.
    if (list->At(i).code > 999)
      throw SQLExSyntaxError("42I79", "Invalid company number " + std::to_string(list->At(i).code), ref->line);
    numbers->push_back(static_cast<int32_t>(list->At(i).code));
  }
  // Tested after the numbers, so a number over 999 is reported first even where the list form is
  // not allowed.
  if (!ps.Ansi()) fail(ps, "42I82", "_compnr IN predicate is only allowed in parse mode 'ansi'");
  int32_t line = ref->line;
  auto c = std::make_unique<SQLVTSCCompnrSpec>(std::move(ref), std::move(numbers));
  c->line = line;
  return c;
}

}  // namespace sqlgram
using namespace sqlgram;

// The statement level: in sql_parse_aid.cpp.
std::unique_ptr<SQLVTNode> build_statement_wrappers(SQLParseState &ps, std::unique_ptr<SQLVTNode> query,
                                                    std::unique_ptr<SQLVTSortSpecList> order, int32_t prepared,
                                                    std::unique_ptr<SQLVTHints> hints);
// Clauses passed as std::unique_ptr by value are given up by the caller, here and in the
// declarations below; the result is the node to carry on with.
std::unique_ptr<SQLVTNode> build_delete_statement(SQLParseState &ps, std::unique_ptr<SQLVTTable> table,
                                                  std::unique_ptr<SQLVTSCSearchCond> where);
std::unique_ptr<SQLVTNode> build_update_statement(SQLParseState &ps, std::unique_ptr<SQLVTTable> table,
                                                  std::unique_ptr<SQLVTSetClauseList> set,
                                                  std::unique_ptr<SQLVTSCSearchCond> where);
std::unique_ptr<SQLVTNode> build_query_specification(SQLParseState &ps, int32_t distinct, int32_t for_update,
                                                     std::unique_ptr<SQLVTSelectList> list,
                                                     std::unique_ptr<SQLVTMultiJoin> from,
                                                     std::unique_ptr<SQLVTSCSearchCond> where,
                                                     std::unique_ptr<SQLVTSCValueExprList> group,
                                                     std::unique_ptr<SQLVTSCSearchCond> having,
                                                     std::unique_ptr<SQLVTHints> hints);
// Takes the reference by plain reference but returns an owning pointer, so the caller still has to
// dispose of the SQLPTTable itself.
std::unique_ptr<SQLVTTable> take_table(SQLPTTable &reference);
std::unique_ptr<SQLVTSortSpec> sort_by_name(std::unique_ptr<SQLVTSCIdentifier> name, int32_t descending);
void set_retry_mode(SQLVTObject &list, int32_t mode);
void set_row_limit(SQLParseState &ps, std::unique_ptr<SQLVTSCIntegerConst> n);
void set_row_limit_parameter(SQLParseState &ps, const char *hostvar);
std::unique_ptr<SQLVTNode> build_union(SQLParseState &ps, std::unique_ptr<SQLVTNode> l, std::unique_ptr<SQLVTNode> r,
                                       int32_t all);
void enter_select(SQLParseState &ps);
void mark_select_list(SQLParseState &ps, SQLVTObject &list);
std::unique_ptr<SQLVTSelectItem> expression_item(SQLParseState &ps, SQLVTSCValueExprPtr e,
                                                 std::unique_ptr<SQLVTName> alias, std::unique_ptr<SQLVTName> target);
void no_from_clause(SQLParseState &ps);
// The multijoin stays with the caller, here and in multijoin_add_table, which takes over just the
// table reference it is given.
void from_clause_done(SQLParseState &ps, SQLVTMultiJoin &multijoin);
int32_t multijoin_add_table(SQLParseState &ps, SQLVTMultiJoin &multijoin, std::unique_ptr<SQLVTObject> reference);
void table_for_update(SQLParseState &ps, SQLPTTable &reference);
std::unique_ptr<SQLPTTable> derived_table(SQLParseState &ps, std::unique_ptr<SQLVTNode> query,
                                          std::unique_ptr<SQLVTName> name);
std::unique_ptr<SQLPTJoin> joined_table(SQLParseState &ps, std::unique_ptr<SQLPTTableReference> left,
                                        std::unique_ptr<SQLPTTableReference> right, int32_t type,
                                        std::unique_ptr<SQLVTSCSearchCond> condition);
std::unique_ptr<SQLPTTable> table_name_spec(SQLParseState &ps, std::unique_ptr<SQLVTName> name,
                                            std::unique_ptr<SQLVTName> correlation);
std::unique_ptr<SQLVTHints> new_hints(SQLParseState &ps);
// The hint functions from here to hint_no_hints are given no hints object, though new_hints
// returns one to its caller, so the parse state is their link to the hints being built.
void add_index_hint(SQLParseState &ps, std::unique_ptr<SQLVTName> table, int32_t ordering);
void add_index_number(SQLParseState &ps, std::unique_ptr<SQLVTSCIntegerConst> n);
void hint_row_mode(SQLParseState &ps, int32_t mode);
void hint_array_fetching(SQLParseState &ps, int32_t on);
void hint_array_size(SQLParseState &ps, std::unique_ptr<SQLVTSCIntegerConst> n);
void hint_buffer_size(SQLParseState &ps, std::unique_ptr<SQLVTSCIntegerConst> n);
void hint_string(SQLParseState &ps, SQLVTSCValueExprPtr s);
void hint_ordered(SQLParseState &ps);
void hint_no_hints(SQLParseState &ps);
void enter_subquery(SQLParseState &ps);
// The query passed in is given up, so the caller must carry on with the returned node, not with
// its old pointer.
std::unique_ptr<SQLVTNode> leave_subquery(SQLParseState &ps, std::unique_ptr<SQLVTNode> query,
                                          std::unique_ptr<SQLVTHints> hints);
