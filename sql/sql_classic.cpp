// The classic SQL interface: the handle table and its check, the call-back table with its
// defaults and its adapters into the older query processor, and the entry points: each forwards
// to the older processor for the handles it holds and drives the engine's statement for the
// others, with the conversion of fetched values into the 4GL's external forms and the
// interface's own errors (HYL01-HYL06).
// The statement's headers come before the interface's: their class SQL_WHERE_USED shares its name
// with the call-back code of queryproc/qp_iface.h.
#include "sql/stmt/sql_statement.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/sql_classic.h"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/al_datalang.h"
#include "base/al_log.h"
#include "base/al_num.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/vdb_config.h"
#include "queryproc/qp_iface.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_value_store.h"
#include "sql/stmt/sql_text_table.h"

namespace {

// The module name given to SQLInternalError with the line number when the statement layer answers
// with a code this interface does not expect.
const char kModule[] = "Legacy\\SQLClassicInterface";
// The two states of ClassicHandle::marker. find() accepts a handle only while its marker is kLive,
// and sql_close writes kDestroyed just before the handle is freed.
constexpr uint32_t kLive = 0x1A2B3C4D, kDestroyed = 0xDEADBEAF;
// The bit of tt_sql_trace that skips the check of the select targets at sql_exec (the older
// processor's SQL_TRACE_NO_BIND_CHECK, whose table clashes with the engine's trace bits here).
constexpr uint32_t kNoBindCheck = 0x100;

// The kinds of statement of a handle.
enum : int { KIND_SELECT = 1, KIND_UPDATE = 2, KIND_DELETE = 4 };

// --- call-backs --------------------------------------------------------------------------------------
int default_error(int, const char *) {
  // Until a program installs its own function, each default names the missing one on stderr and
  // gives the failure answer of its kind, so the calling code takes its ordinary error path
  // instead of calling a null pointer.
  std::fputs("Function SQL_FUNC_ERROR not defined\n", stderr);
  return 0;
}
// The null answer is what create_variable() turns into HYL04.
void *default_crt(const char *, int, void *, int, int) {
  std::fputs("Function SQL_FUNC_CRT_EXTVAR not defined\n", stderr);
  return nullptr;
}
// The 0 answer means failure here, and sql_exec turns it into HYL05.
int default_get(void *, const void **, unsigned char *, int32_t *) {
  std::fputs("Function SQL_FUNC_GET_EXTVAR not defined\n", stderr);
  return 0;
}
// There is no answer to give: the fetched value is dropped and sql_fetch goes on.
void default_put(void *, const void *, int, int32_t, const int32_t *) {
  std::fputs("Function SQL_FUNC_PUT_EXTVAR not defined\n", stderr);
}
void default_where_used(int, const char *) { std::fputs("Function SQL_WHERE_USED not defined\n", stderr); }

// The installed call-backs. Each slot starts with its default and replace() puts the default back
// for a null function, so the callers use the slots without a null check.
struct Table {
  SqlErrorFunc error = default_error;
  SqlCrtExtvarFunc crt = default_crt;
  SqlGetExtvarFunc get = default_get;
  SqlPutExtvarFunc put = default_put;
  SqlWhereUsedFunc where_used = default_where_used;
} table;

// The older processor asks for a variable with its own arguments and takes 0 as success of GET.
void *crt_adapter(const char *name, int *type, const char *, int32_t *size, int32_t) {
  // The call-back has no way to give a type or size back, so both are answered as 0 and the older
  // processor does not read unset memory.
  if (type) *type = 0;
  if (size) *size = 0;
  return table.crt(name, 1, nullptr, 0, 0);
}
int get_adapter(void *variable, const void **value, int *type, int32_t *length) {
  // The call-back writes one byte for the type code while the older processor expects an int, so
  // the code goes through a local of the right width.
  unsigned char code = 0;
  int ok = table.get(variable, value, &code, length);
  if (type) *type = code;
  return ok ? 0 : -1;
}

// Installs a call-back and gives back the one it replaces. A null function means the default
// again, and the previous function given back can itself be a default.
template <class F> QpFunction replace(F *slot, F fallback, QpFunction function) {
  QpFunction previous = reinterpret_cast<QpFunction>(*slot);
  *slot = function ? reinterpret_cast<F>(function) : fallback;
  return previous;
}

// The name resolution's listener of a statement parsed with 0x08: every name to SQL_WHERE_USED.
class WhereUsedForward : public SQL_WHERE_USED {
 public:
  // The slot is read at each name, so a call-back installed after the listener was made still
  // takes effect.
  void Add(const SQLString &text, int32_t kind) override { table.where_used(kind, text.c_str()); }
};

// --- handles ----------------------------------------------------------------------------------------
struct Input {
  std::string name;  // empty for a parameter given by number
  bool named = false;
  int32_t type = SQL_UNDEFINED;
  bool bound = false;
  // The variable made by the CRT call-back, kept so that later executions read it again without
  // another look-up. It stays null while the parameter is bound through sql_bind_input.
  void *variable = nullptr;
};
struct Target {
  std::string name;
  int32_t flag = 0;
  bool bound = false;
  // Where sql_fetch puts the column: either the address given to sql_select_bind or the variable
  // sql_exec created from the name. With kNoBindCheck set it can still be null when PUT is called.
  void *variable = nullptr;
};
struct Column {
  // The type code passed to PUT, which also picks the conversion in put_element().
  uint8_t code = 0;
  int32_t size = 0;
  int32_t depth = 1;
  // Belongs to the statement. It is null until an execution succeeds, and sql_fetch passes over a
  // column without one.
  SQLValueStore *store = nullptr;
};
// A select-star table's variable and the word its creation gave back.
struct StarPair {
  void *variable = nullptr;
  void *second = nullptr;
};

// One statement as the caller knows it. A null `statement` marks a query of the older processor,
// for which only `older` is in use; otherwise the handle owns the engine's statement and the
// description made of it at parse time.
struct ClassicHandle {
  uint32_t marker = kLive;
  SqlHandle older = 0;  // the older query processor's statement
  std::unique_ptr<SQLStatement> statement;
  // The statement is given this object's bare address, so sql_close destroys the statement first,
  // while the listener is still alive.
  std::unique_ptr<WhereUsedForward> where_used;
  // The handle's own copy of the text, shown when the statement has no saved text.
  std::string text;
  int kind = 0;
  // A list owned by the statement. star_pairs has one entry for each of its tables in the same
  // order, and the loops over both depend on that.
  const std::list<SQLSelectStarTable> *star_tables = nullptr;
  std::vector<StarPair> star_pairs;
  std::vector<Input> inputs;
  std::vector<Target> targets;
  std::vector<Column> columns;
  // Set by a SELECT that was executed and cleared by sql_break, so that the next sql_exec knows it
  // must end the earlier cursor first.
  int32_t cursor_open = 0;
  // 1 from an execution until the first row is fetched or skipped. It decides whether the end of
  // the rows is reported as no record or as end of file.
  int32_t nothing_fetched = 0;
  int32_t err_no = 0;
  std::string message;
  bool has_message = false;
};

// Handles are never reused, so a closed one stays unknown. The table outlives the statement
// layer's own tables: a handle left open at exit is never destroyed after them.
std::unordered_map<SqlClassicId, std::unique_ptr<ClassicHandle>> &handles =
    *new std::unordered_map<SqlClassicId, std::unique_ptr<ClassicHandle>>;
// Raised before use, so the first handle is 1 and 0 stays free as the failure answer of sql_parse.
// Both processors draw from the same counter.
SqlClassicId last_handle = 0;
// The handle of the last call on the engine's path (0 after a call of the older processor).
SqlClassicId engine_current = 0;

// Declared apart from its body to carry the format attribute, with which the compiler checks the
// arguments against the format.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  // A longer message is cut to 1023 bytes and its terminating zero.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  table.error(0, text);
}

// The handle of the last lookup, which the calls on one statement find again without the table.
SqlClassicId found_id = 0;
// The table holds the handles by pointer, so adding others does not move this one. sql_close must
// clear the pair before it frees the handle, or find() would read freed memory.
ClassicHandle *found = nullptr;

// Looks a handle up without any report, and remembers it only when it is live. check() is the
// variant that tells the caller about a wrong id.
ClassicHandle *find(SqlClassicId id) {
  if (id == found_id && found) return found->marker == kLive ? found : nullptr;
  auto it = handles.find(id);
  if (it == handles.end() || !it->second || it->second->marker != kLive) return nullptr;
  found_id = id;
  return found = it->second.get();
}

ClassicHandle *check(SqlClassicId id) {
  ClassicHandle *h = find(id);
  if (!h) {
    // There is no handle to keep the error on, so it goes out through vdb_errno and the error
    // call-back alone.
    vdb_errno = VDB_E_SQL_ID;
    char hex[9];
    report("SQLState HYL00: Invalid Sql id: %s", SQLIntToHex(id, hex));
  }
  return h;
}

// A call of the older processor for a handle that holds one of its queries: its result, with its
// number left in vdb_errno when it fails (the statement's own, else 215).
template <class Call> int older_call(ClassicHandle *h, Call call) {
  // From here on sql_current_query_text asks the older processor for the text.
  engine_current = 0;
  // Cleared first, so that a number found after the call comes from this call and not from an
  // earlier one.
  vdb_errno = 0;
  int r = call(h->older);
  if (r < 0 && vdb_errno == 0) {
    SqlId *q = qp_handle_record(h->older);
    vdb_errno = q && q->err_no ? q->err_no : 215;
  }
  return r;
}

// The entry point of a handle: the older processor's call for its queries, else the engine's.
template <class Older, class Engine> int dispatch(SqlClassicId id, Older older, Engine engine) {
  ClassicHandle *h = check(id);
  if (!h) return -1;
  // sql_parse enters a handle with either an older query or an engine statement, so this one test
  // picks the processor.
  if (!h->statement) return older_call(h, older);
  // Set before the engine runs, so that a call-back raised during the call already gets this
  // statement's text from sql_current_query_text.
  engine_current = id;
  return engine(*h);
}

// --- errors -----------------------------------------------------------------------------------------
void record(ClassicHandle &h, const char *sqlstate, const std::string &text, int32_t native, bool call_back) {
  // Keeps an error of the interface itself on the handle. For example HYL02 with native 301 reads
  // "SQLState HYL02: Unknown input parameter 'x' (301)", whereas report_error() writes the number
  // as "(error 301)".
  h.err_no = native;
  vdb_errno = native;
  h.message = std::string("SQLState ") + sqlstate + ": " + text + " (" + std::to_string(native) + ")";
  h.has_message = true;
  if (call_back) table.error(0, h.message.c_str());
}

// Moves the statement's own diagnostic onto the handle and into vdb_errno, and hands it to the
// error call-back with its line when asked. It must run before another call replaces the
// diagnostic.
void report_error(ClassicHandle &h, bool call_back) {
  char state[6] = {}, text[pSQLDiagRecList::kMessageBuffer] = {};
  int32_t native = 0, line = 0;
  int16_t length = 0;
  const int rc = h.statement->GetDiagRec(state, &native, text, &length, &line);
  if (rc == -1) SQLInternalError(kModule, __LINE__, "Unexpected SQL_ERROR returned by GetDiagRec");
  // The statement has no diagnostic: the handle is left without an error and vdb_errno becomes 0
  // below, which is why sql_parse puts in a number of its own afterwards.
  if (rc == 100) {
    h.err_no = 0;
    h.message.clear();
    h.has_message = false;
  } else if (rc != 0) {
    SQLInternalError(kModule, __LINE__, "Unexpected return code %d", rc);
  } else {
    h.err_no = native;
    std::string body = text;
    // A native number that came without text gets the database's text, provided the al_db_errtext
    // pointer is set; a null answer from it leaves the text empty.
    if (body.empty() && native != 0 && al_db_errtext) {
      const char *t = al_db_errtext(native);
      body = t ? t : "";
    }
    h.message = std::string("SQLState ") + state + ": " + body;
    if (native != 0) h.message += " (error " + std::to_string(native) + ")";
    h.has_message = true;
  }
  vdb_errno = h.err_no;
  if (call_back && h.has_message) table.error(line, h.message.c_str());
}

// A call that succeeded leaves no error on its handle.
void clear_error(ClassicHandle &h) {
  // vdb_errno is left alone here; the calls that need it at 0 set it themselves.
  h.err_no = 0;
  h.message.clear();
  h.has_message = false;
}

// A Fetch or SkipRows answer that is no row: -1 after the report, 100 the end of the rows (111
// when nothing was fetched since the execution, else 110). True when the call must give -1.
bool no_row(ClassicHandle &h, int rc) {
  if (rc == -1) {
    report_error(h, true);
    return true;
  }
  if (rc != 100) return false;
  // The end of the rows is an ordinary answer: the number is set, but there is no message and the
  // error call-back is not called.
  h.err_no = h.nothing_fetched ? VDB_E_NO_RECORD : VDB_E_END_OF_FILE;
  vdb_errno = h.err_no;
  return true;
}

// A statement call's result: 0, or -1 after the report.
int checked(ClassicHandle &h, int rc) {
  // Any code but 0 counts as a failure here, 100 included, so calls for which 100 is a normal
  // answer do not go through this function.
  if (rc == 0) return 0;
  report_error(h, true);
  return -1;
}

void trace_failure(const ClassicHandle &h, const char *call) {
  SQLTrace &t = SQLTrace::Instance();
  // One of the two trace bits is enough.
  if (!t.IsSet(SQL_TRACE_INTERFACE | SQL_TRACE_STATEMENT)) return;
  (t << "[" << (h.statement ? h.statement->Id() : 0) << "] " << call).EndLine();
  (t << h.message.c_str()).EndLine();
}

// An error of the interface raised while a call runs: SQLSTATE, text and native number.
struct InterfaceError {
  // Thrown with string literals, so the bare pointer stays valid while the exception travels to
  // the handler that passes it to record().
  const char *sqlstate;
  std::string text;
  int32_t native;
};

// --- values into the engine -------------------------------------------------------------------------
// A value of the caller's type code into input parameter n: 0, -1 after the statement's report,
// or an interface error for a code it cannot take.
int bind_value(ClassicHandle &h, size_t n, const void *value, int code, int32_t length, const char *unsupported) {
  SQLStatement &s = *h.statement;
  const int32_t i = static_cast<int32_t>(n);
  int rc;
  switch (code) {
    case 3: {
      int32_t v = 0;
      // Copied byte by byte, since the caller's address need not be aligned for the type.
      std::memcpy(&v, value, sizeof v);
      rc = s.BindInteger(i, v);
      break;
    }
    case 5: {
      double v = 0;
      std::memcpy(&v, value, sizeof v);
      rc = s.BindReal(i, v);
      break;
    }
    case 6:
      // For a RAW parameter a zero byte is data, for a string it is the end. The four bytes 'a',
      // 'b', 0, 'c' go in as 4 bytes of RAW but as the 2 characters "ab" of a string.
      if (h.inputs[n].type == SQL_RAW) {
        rc = s.BindRaw(i, value, length);
      } else {
        const char *text = static_cast<const char *>(value);
        // The search for the end stays within `length`, so the text needs no terminating zero; a
        // length of 0 or less gives an empty string.
        rc = s.BindString(i, text, static_cast<int32_t>(strnlen(text, length > 0 ? size_t(length) : 0)));
      }
      break;
    case 15:
      rc = s.BindRaw(i, value, length);
      break;
    default:
      // The caller supplies the wording, since sql_bind_input and sql_exec report the same HYL01
      // with different texts.
      throw InterfaceError{"HYL01", unsupported, 301};
  }
  if (rc != 0) {
    report_error(h, true);
    return -1;
  }
  return 0;
}

// A name that starts with a digit is not asked of the CRT call-back; sql_exec demands that the
// caller has bound it.
bool pseudo_variable(const std::string &name) { return !name.empty() && name[0] >= '0' && name[0] <= '9'; }

void *create_variable(const std::string &name) {
  // The 1 asks for a single variable, as crt_adapter() does; sql_exec passes 2 for the table of a
  // select-star.
  void *v = table.crt(name.c_str(), 1, nullptr, 0, 0);
  if (!v) throw InterfaceError{"HYL04", "External variable '" + name + "' not found", 301};
  return v;
}

// --- values out of the engine -----------------------------------------------------------------------
// Its size is the most a value has needed: a value is written over the last one's bytes, so
// no byte is set twice.
std::vector<unsigned char> conversion_buffer(64);

// The number behind a value in 64 bits, so that put_element() can test it against the range of the
// target before it is narrowed.
int64_t integer_of(const SQLValueStore &v) {
  switch (v.GetType()) {
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS:
      return v.GetInt64();
    case SQL_REAL: {
      const double d = v.GetReal();
      // Written as a negated test so that NaN, which fails every comparison, is refused too. What
      // passes is cut towards zero: 2.9 gives 2 and -2.9 gives -2, while 2147483647.5 is refused.
      if (!(d >= -2147483648.0 && d <= 2147483647.0)) throw SQLException("22003");
      return static_cast<int64_t>(d);
    }
    default:
      return v.GetInteger();
  }
}
double real_of(const SQLValueStore &v) { return v.GetType() == SQL_REAL ? v.GetReal() : double(integer_of(v)); }

// Writes the low `width` bytes with the most significant first: 0x0102 in two bytes gives 01 02,
// and -2 gives FF FE.
void put_be(unsigned char *out, uint32_t v, int width) {
  if (width == 4) {
    // The usual width is done with one byte swap on a little-endian machine; the loop below gives
    // the same order for other widths.
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(out, &v, 4);
    return;
  }
  for (int i = width - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<unsigned char>(v);
}

// A text into `size` bytes padded with blanks; 22001 when a byte beyond them is not a blank.
void put_text(unsigned char *out, int32_t size, const SQLValueStore &v) {
  // NULL is treated as a text of length 0, so the whole field becomes blanks.
  const char *data = v.IsNull() ? nullptr : v.GetData();
  const uint32_t n = data ? v.GetLength() : 0;
  // Runs only for a text longer than the field. With size 3, "ab   " is stored as "ab " but "abcd"
  // raises 22001.
  for (uint32_t i = uint32_t(size); i < n; ++i)
    if (data[i] != ' ') throw SQLException("22001");
  const uint32_t kept = n < uint32_t(size) ? n : uint32_t(size);
  if (kept) std::memcpy(out, data, kept);
  if (kept < uint32_t(size)) std::memset(out + kept, ' ', size_t(size) - kept);
}

// The language byte of an ML STRING element: 0x40 | flag | index.
unsigned char language_byte(const SQLValueStore &v, uint32_t position) {
  if (v.IsNull()) return 0x7F;
  const char *language = v.GetLanguage();
  // The code is read as at most three bytes and needs no terminating zero; no language at all
  // counts as three blanks.
  const std::string code = language ? std::string(language, strnlen(language, 3)) : std::string("   ");
  // Without a language the position of the element takes the place of the index: position 2 gives
  // 0x40 | 0x80 | 2 = 0xC2. The mask keeps a large position from reaching the two flag bits.
  if (code == "   ") return static_cast<unsigned char>(0x40 | 0x80 | (position & 0x3F));
  if (code == "und") return 0x7F;
  // The index must fit the low six bits, hence the limit of 63: index 3 gives 0x43.
  const int index = al_data_lang_by_name(code.c_str());
  if (index < 0 || index > 63)
    throw SQLException("23000", 205, SQLString(("MLV constraint: lang " + code + " not available").c_str()));
  return static_cast<unsigned char>(0x40 | index);
}

// One element at byte `at` of the buffer, which grows as it needs: its length.
int32_t put_element(std::vector<unsigned char> &buffer, size_t at, int code, int32_t size, const SQLValueStore &v,
                    uint32_t position) {
  // Growing may move the buffer, so a pointer from here holds until the next growth; each case
  // asks once and fills the bytes at once. Elements already written before `at` are kept.
  auto room = [&](size_t n) {
    if (buffer.size() < at + n) buffer.resize(at + n);
    return buffer.data() + at;
  };
  // The external forms carry no mark for NULL: numbers become 0, a text of fixed size becomes
  // blanks and RAW of fixed size becomes zero bytes.
  const bool null = v.IsNull();
  switch (code) {
    case 1:
    case 11: {
      const int64_t i = null ? 0 : integer_of(v);
      if (i < 0 || i > 255) throw SQLException("22003");
      *room(1) = static_cast<unsigned char>(i);
      return 1;
    }
    case 2: {
      const int64_t i = null ? 0 : integer_of(v);
      if (i < -32768 || i > 32767) throw SQLException("22003");
      put_be(room(2), static_cast<uint32_t>(i), 2);
      return 2;
    }
    case 3: case 7: case 8: case 9: case 10: case 12: {
      const int64_t i = null ? 0 : integer_of(v);
      // The range covers signed and unsigned four-byte values together, as a timestamp can pass
      // INT32_MAX: 4000000000 is written as EE 6B 28 00, and -1 as FF FF FF FF.
      if (i < INT32_MIN || i > int64_t(UINT32_MAX)) throw SQLException("22003");
      put_be(room(4), static_cast<uint32_t>(i), 4);
      return 4;
    }
    case 4: {
      const double d = null ? 0.0 : real_of(v);
      // The negated test refuses NaN as well. The limit lies far below the largest float, so the
      // cast that follows cannot overflow.
      if (!(std::fabs(d) <= 9.999999999999e31)) throw SQLException("22003");
      const float f = static_cast<float>(d);
      uint32_t bits = 0;
      // The bits of the float are taken over unchanged for put_be(): 1.0 is written as 3F 80 00
      // 00.
      std::memcpy(&bits, &f, 4);
      put_be(room(4), bits, 4);
      return 4;
    }
    case 5:
      al_put_double(room(8), null ? 0.0 : real_of(v));
      return 8;
    case 6:
    case 14:
      // A text without a size of its own (text_content's, length -1) goes as long as it is.
      if (size < 0) {
        const uint32_t n = null ? 0 : v.GetLength();
        if (n) std::memcpy(room(n), v.GetData(), n);
        return int32_t(n);
      }
      put_text(room(size_t(size)), size, v);
      return size;
    case 15: {
      const uint32_t n = null ? 0 : v.GetLength();
      // A column of size 0 takes the bytes at their own length. With a fixed size the length must
      // match exactly: for size 4, five bytes raise 22001 and three bytes raise 22026.
      if (size == 0) {
        if (n) std::memcpy(room(n), v.GetData(), n);
        return int32_t(n);
      }
      if (!null && n > uint32_t(size)) throw SQLException("22001");
      if (!null && n < uint32_t(size)) throw SQLException("22026");
      unsigned char *out = room(size_t(size));
      // Matters for NULL, which leaves the field all zero; any other value that gets here fills
      // every byte.
      std::memset(out, 0, size_t(size));
      if (n) std::memcpy(out, v.GetData(), n);
      return size;
    }
    case 17: {
      const unsigned char language = language_byte(v, position);
      // The language byte follows the padded text, so a field of size 10 takes 11 bytes.
      unsigned char *out = room(size_t(size) + 1);
      put_text(out, size, v);
      out[size] = language;
      return size + 1;
    }
    default:  // 13, 16 and codes without a form: nothing
      return 0;
  }
}

// The `depth` elements of an array value one after the other (an element it lacks as NULL): their
// length.
[[gnu::noinline]] int32_t put_array(int code, int32_t size, int32_t depth, const SQLValueStore &value) {
  const SQLValueStore none;
  const uint32_t elements = value.GetLength();
  // Both the length so far and the offset of the next element. An INTEGER array of depth 3 with
  // two elements writes at 0, 4 and 8 and returns 12, the last four bytes being zero.
  int32_t total = 0;
  for (uint32_t i = 0; i < uint32_t(depth > 0 ? depth : 1); ++i)
    total += put_element(conversion_buffer, size_t(total), code, size, i < elements ? value.Element(i) : none, i);
  return total;
}

// The type code and size of a result column from its descriptor.
void code_of(const ColumnDescriptor &d, Column &c) {
  // Fixes the external form once at parse time; sql_fetch then converts each row by this code and
  // size without looking at the descriptor again.
  switch (d.type) {
    case SQL_INTEGER: c.code = 3, c.size = 4; break;
    case SQL_STRING: c.code = 6, c.size = d.length; break;
    case SQL_REAL: c.code = 5, c.size = 8; break;
    case SQL_DATE: c.code = 7, c.size = 4; break;
    case SQL_TIMESTAMP: c.code = 8, c.size = 4; break;
    case SQL_RAW: c.code = 15, c.size = d.length; break;
    case SQL_ML_STRING: c.code = 17, c.size = d.length; break;
    default: c.code = 16, c.size = 0; break;  // no external form: nothing is written
  }
  // A column that is no array counts as one element, and PUT receives this depth in its info.
  c.depth = d.depth > 0 ? d.depth : 1;
}

// --- building a handle ------------------------------------------------------------------------------
// The statement's description into the handle; an interface error for an unnamed select item.
void describe(ClassicHandle &h) {
  // Runs once after a successful Prepare. Its exceptions are caught in sql_parse, which drops the
  // half-filled handle, so nothing needs to be undone here.
  SQLStatement &s = *h.statement;
  int32_t type = 0;
  if (s.GetStatementType(&type) != 0) throw SQLException("HYL06", 302, SQLString("statement type unknown"));
  switch (type) {
    case 0: h.kind = KIND_SELECT; break;
    case 1: h.kind = KIND_UPDATE; break;
    case 2: h.kind = KIND_DELETE; break;
    default: SQLInternalError(kModule, __LINE__, "Unexpected statement type %d", type);
  }
  s.GetSelectStarTables(&h.star_tables);
  if (h.star_tables) h.star_pairs.resize(h.star_tables->size());
  int32_t n = 0;
  s.NumParameters(&n);
  for (int32_t i = 0; i < n; ++i) {
    Input in;
    const char *name = nullptr;
    s.GetParameterName(i, &name, &in.type);
    in.named = name != nullptr;
    if (name) in.name = name;
    h.inputs.push_back(std::move(in));
  }
  // UPDATE and DELETE have no select targets, so their targets and columns stay empty and the
  // loops over them do nothing.
  if (h.kind != KIND_SELECT) return;
  s.NumResultCols(&n);
  for (int32_t i = 0; i < n; ++i) {
    Target t;
    const char *name = nullptr;
    s.GetResultColParameterName(i, &name, &t.flag);
    // Columns count from 0 inside, but the message counts from 1: the first select item is item 1.
    if (!name) throw InterfaceError{"HYL06", "select item " + std::to_string(i + 1) + " must be bound explicitly", 302};
    t.name = name;
    // One target and one column are added for each result column, so the same index names both;
    // sql_fetch relies on that.
    h.targets.push_back(std::move(t));
    const ColumnDescriptor *d = nullptr;
    if (s.GetColumnDescriptor(i, &d) != 0 || !d) throw SQLException("HYL06", 302, SQLString("no column descriptor"));
    Column c;
    code_of(*d, c);
    h.columns.push_back(c);
  }
}

// Called after each successful execution or retry, so that sql_fetch reads through the addresses
// the statement gives at that point.
void take_value_stores(ClassicHandle &h) {
  for (size_t i = 0; i < h.columns.size(); ++i) {
    SQLValueStore *store = nullptr;
    h.statement->GetValueStoreAddr(static_cast<int32_t>(i), &store);
    h.columns[i].store = store;
  }
}

// Copies a name into a caller's buffer of SQL_CLASSIC_NAME_SIZE bytes: 0, or -1 with 205 when it
// does not fit.
int copy_name(ClassicHandle &h, const char *from, char *to) {
  const std::string name = from ? from : "";
  // The limit includes the terminating zero, so a name may have at most SQL_CLASSIC_NAME_SIZE - 1
  // bytes.
  if (name.size() >= size_t(SQL_CLASSIC_NAME_SIZE)) {
    record(h, "22001", "name longer than " + std::to_string(SQL_CLASSIC_NAME_SIZE - 1) + " bytes", 205, true);
    return -1;
  }
  // A caller may pass a null buffer; the length is checked all the same. The extra byte copied is
  // the terminating zero.
  if (to) std::memcpy(to, name.c_str(), name.size() + 1);
  return 0;
}

}  // namespace

// Installs a call-back for both processors at once, since a program may hold handles of either.
// For the codes listed here the answer is the function that stood in this file's table; any other
// code is left to the older processor.
QpFunction sql_init_func(int code, QpFunction function) {
  switch (code) {
    case SQL_FUNC_ERROR:
      qp_init_func(code, function);
      return replace(&table.error, default_error, function);
    case SQL_CRT_EXTVAR:
      // The older processor calls CRT and GET with other arguments, so it gets the adapter, which
      // reaches the new function through the table. A null function is passed on as null, so the
      // adapter is not left installed.
      qp_init_func(code, function ? reinterpret_cast<QpFunction>(crt_adapter) : nullptr);
      return replace(&table.crt, default_crt, function);
    case SQL_GET_EXTVAR:
      qp_init_func(code, function ? reinterpret_cast<QpFunction>(get_adapter) : nullptr);
      return replace(&table.get, default_get, function);
    case SQL_PUT_EXTVAR:
      qp_init_func(code, function);
      return replace(&table.put, default_put, function);
    case SQL_WHERE_USED:
      qp_init_func(code, function);
      return replace(&table.where_used, default_where_used, function);
    default: return qp_init_func(code, function);
  }
}

// Translates the caller's parse flags into the engine's mode bits, of which 4 is set in every
// case. For example 0x12 gives 4 | 1 | 0x10 = 0x15, and 0x100 gives 0x204. Flags without a line
// here, such as 0x08, leave no trace in the mode.
int32_t sql_parse_mode(int flags) {
  int32_t mode = 4;
  if (flags & 0x02) mode |= 1;
  if (flags & 0x04) mode |= 2;
  if (flags & 0x10) mode |= 0x10;
  if (flags & 0x20) mode |= 0x20;
  if (flags & 0x100) mode |= 0x200;
  return mode;
}

// Makes a handle in the processor the flags ask for. It enters the table only after everything has
// succeeded; on failure the answer is 0, the handle is destroyed on return, and the caller learns
// the reason from vdb_errno and the call-back.
SqlClassicId sql_parse(char *text, int32_t session, int flags) {
  vdb_errno = 0;
  if (flags & SQL_OLDER_PROCESSOR) {
    // Only these two flags have a counterpart in the older processor; the others are not passed to
    // it.
    int mode = (flags & SQL_PARSE_QUIET ? QP_PARSE_QUIET : 0) | (flags & SQL_PARSE_HOSTVARS ? QP_PARSE_HOSTVARS : 0);
    SqlHandle older = SqlParse(text, session, mode);
    if (!older) return 0;
    auto h = std::make_unique<ClassicHandle>();
    h->older = older;
    SqlClassicId id = ++last_handle;
    handles[id] = std::move(h);
    engine_current = 0;
    return id;
  }
  // Quiet parsing holds back the call-back but still sets vdb_errno.
  const bool call_back = !(flags & SQL_PARSE_QUIET);
  auto h = std::make_unique<ClassicHandle>();
  try {
    h->statement = std::make_unique<SQLStatement>();
    h->text = text ? text : "";
    if (flags & SQL_PARSE_WHERE_USED) {
      // The listener must be in place before Prepare, which is when the names are resolved.
      h->where_used = std::make_unique<WhereUsedForward>();
      h->statement->SetWhereUsed(h->where_used.get());
    }
    if (h->statement->Prepare(h->text.c_str(), session, sql_parse_mode(flags)) != 0) {
      report_error(*h, call_back);
      // A return of 0 has to come with a number, even when the statement left no diagnostic.
      if (vdb_errno == 0) vdb_errno = VDB_E_QUERY;
      return 0;
    }
    describe(*h);
  } catch (const InterfaceError &e) {
    record(*h, e.sqlstate, e.text, e.native, call_back);
    trace_failure(*h, "sql_parse() returns NULL");
    return 0;
  } catch (const SQLException &e) {
    // The number is VDB_E_SQL_SYNTAX whatever native number the exception carries; sql_fetch in
    // contrast reports the exception's own.
    record(*h, e.SqlState(), e.Message().c_str(), VDB_E_SQL_SYNTAX, call_back);
    trace_failure(*h, "sql_parse() returns NULL");
    return 0;
  } catch (const std::bad_alloc &) {
    // Only the number is set, since building a message would ask for memory again.
    vdb_errno = VDB_E_MEMORY;
    return 0;
  }
  SqlClassicId id = ++last_handle;
  handles[id] = std::move(h);
  engine_current = id;
  return id;
}

int sql_bind_input(const void *value, SqlClassicId id, const char *name, int type, int32_t length) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlBind(q, name, type, value, length); },
      [&](ClassicHandle &h) {
        clear_error(h);
        try {
          for (size_t i = 0; i < h.inputs.size(); ++i) {
            if (!h.inputs[i].named || !name || h.inputs[i].name != name) continue;
            if (bind_value(h, i, value, type, length, "Unsupported type for sql_bind_input") != 0) return -1;
            // Stays set for the life of the handle: later executions keep the bound value and do
            // not ask GET for this parameter.
            h.inputs[i].bound = true;
            return 0;
          }
          throw InterfaceError{"HYL02", std::string("Unknown input parameter '") + (name ? name : "") + "'", 301};
        } catch (const InterfaceError &e) {
          record(h, e.sqlstate, e.text, e.native, true);
          return -1;
        }
      });
}

int sql_select_bind(SqlClassicId id, const char *name, void *variable) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlSelectBind(q, name, variable); },
      [&](ClassicHandle &h) {
        // Every target of that name gets the variable, so a name selected twice is filled twice. A
        // name that matches none, or a null one, changes nothing and still gives 0.
        for (Target &t : h.targets)
          if (name && t.name == name) {
            t.variable = variable;
            t.bound = true;
          }
        return 0;
      });
}

int sql_break(SqlClassicId id) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlBreak(q); },
      [&](ClassicHandle &h) {
        clear_error(h);
        if (!h.cursor_open || h.kind != KIND_SELECT) return 0;
        // Cleared before the call, so a Break that fails is reported once and is not tried again
        // by the next sql_exec.
        h.cursor_open = 0;
        return checked(h, h.statement->Break());
      });
}

// Runs a statement in a fixed order: end the earlier cursor, fill the open parameters from the
// host variables, find the variables for the targets and star tables, then execute. Any failure
// before Exec leaves the statement unexecuted.
int sql_exec(SqlClassicId id, int16_t compnr) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlExec(q, compnr); },
      [&](ClassicHandle &h) {
        if (h.cursor_open && sql_break(id) != 0) return -1;
        vdb_errno = 0;
        clear_error(h);
        try {
          // The host variables of the parameters not bound by name.
          for (size_t i = 0; i < h.inputs.size(); ++i) {
            Input &in = h.inputs[i];
            // Parameters bound by the caller are passed over; the others are read from their host
            // variables anew at each execution, so a changed variable takes effect.
            if (in.bound) continue;
            if (!in.named || in.name.empty())
              throw InterfaceError{"HYL03", "Parameter number " + std::to_string(i + 1) + " not bound before sql_exec",
                                   301};
            if (pseudo_variable(in.name))
              throw InterfaceError{"HYL03", "Pseudo variable '" + in.name + "' not bound before sql_exec", 301};
            if (!in.variable) in.variable = create_variable(in.name);
            const void *value = nullptr;
            unsigned char code = 0;
            int32_t length = 0;
            if (!table.get(in.variable, &value, &code, &length) || !value)
              throw InterfaceError{"HYL05", "Get value of external variable '" + in.name + "' failed", 301};
            // Host variables may deliver integer, real or string; code 15, which bind_value()
            // would take, is accepted only through sql_bind_input.
            if (code != 3 && code != 5 && code != 6) throw InterfaceError{"HYL01", "Invalid bind type", 301};
            if (bind_value(h, i, value, code, length, "Invalid bind type") != 0) return -1;
          }
          if (!(uint32_t(tt_sql_trace) & kNoBindCheck))
            for (Target &t : h.targets) {
              if (t.bound || t.variable) continue;
              if (pseudo_variable(t.name))
                throw InterfaceError{"HYL03", "Pseudo variable '" + t.name + "' not bound before sql_exec", 301};
              t.variable = create_variable(t.name);
            }
          if (h.star_tables) {
            size_t i = 0;
            for (const SQLSelectStarTable &s : *h.star_tables) {
              StarPair &p = h.star_pairs[i++];
              // The second word comes back through p.second and is handed to PUT at each fetch. A
              // null variable is no error here, and the creation is tried again at the next
              // execution.
              if (!p.variable) p.variable = table.crt(s.name.c_str(), 2, &p.second, 0, 0);
            }
          }
        } catch (const InterfaceError &e) {
          record(h, e.sqlstate, e.text, e.native, true);
          return -1;
        }
        int32_t rows = 0;
        const int rc = h.statement->Exec(compnr, &rows);
        if (rc == 0) {
          take_value_stores(h);
          h.cursor_open = h.kind == KIND_SELECT;
          h.nothing_fetched = 1;
          return 0;
        }
        // No record is an ordinary answer: -1 with the number set, but without a message or a
        // call-back.
        if (rc == 100) {
          h.err_no = VDB_E_NO_RECORD;
          vdb_errno = VDB_E_NO_RECORD;
          return -1;
        }
        report_error(h, true);
        return -1;
      });
}

// Reads one row, converts each column in turn and hands it to its variable through PUT, then tells
// PUT about the star tables.
int sql_fetch(SqlClassicId id) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlFetch(q); },
      [&](ClassicHandle &h) {
        vdb_errno = 0;
        clear_error(h);
        const int rc = h.statement->Fetch();
        if (no_row(h, rc)) return -1;
        if (rc != 0) SQLInternalError(kModule, __LINE__, "Unexpected return code %d", rc);
        try {
          for (size_t i = 0; i < h.columns.size(); ++i) {
            const Column &c = h.columns[i];
            if (!c.store) continue;
            int32_t length = 0;
            // The result lies in the shared conversion buffer, which the next column overwrites,
            // so PUT has to take the value before it returns.
            const void *value = sql_put_value(c.code, c.size, c.depth, *c.store, &length);
            const int32_t info[2] = {c.depth, 0};
            table.put(h.targets[i].variable, value, c.code, length, info);
          }
          if (h.star_tables) {
            const int32_t retry_mode = h.statement->Entry() ? h.statement->Entry()->parse_result->retry_mode : 0;
            size_t i = 0;
            for (const SQLSelectStarTable &s : *h.star_tables) {
              const StarPair &p = h.star_pairs[i++];
              // Passed in the place of the length: 0 for a table not read for update, 2 for one
              // read for update when the retry mode is 2, and 1 for the others read for update.
              const int kind = !s.for_update ? 0 : retry_mode == 2 ? 2 : 1;
              table.put(p.variable, p.second, 0, kind, nullptr);
            }
          }
        } catch (const SQLException &e) {
          // The columns before the failing one have already gone to their variables.
          // nothing_fetched is not cleared, since no row was delivered in full.
          record(h, e.SqlState(), e.Message().c_str(), e.Native(), true);
          trace_failure(h, "sql_fetch() returns -1");
          return -1;
        } catch (const std::bad_alloc &) {
          vdb_errno = VDB_E_MEMORY;
          return -1;
        }
        h.nothing_fetched = 0;
        return 0;
      });
}

int sql_skip_rows(SqlClassicId id, int32_t n, int32_t *skipped) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlSkipRows(q, n, skipped); },
      [&](ClassicHandle &h) {
        vdb_errno = 0;
        clear_error(h);
        const int rc = h.statement->SkipRows(n, skipped);
        if (no_row(h, rc)) return -1;
        // A skipped row counts as fetched, so reaching the end afterwards gives end of file and
        // not no record.
        h.nothing_fetched = 0;
        return 0;
      });
}

// Does not use dispatch(), because the handle is gone at the end. A failure of the older processor
// is returned, but the handle is removed all the same and its id becomes unknown.
int sql_close(SqlClassicId id) {
  ClassicHandle *h = check(id);
  if (!h) return -1;
  int r = 0;
  if (!h->statement) r = older_call(h, [](SqlHandle q) { return SqlClose(q); });
  h->statement.reset();
  h->marker = kDestroyed;
  // Must come before the erase, which frees the object the cached pointer refers to.
  if (found == h) found_id = 0, found = nullptr;
  handles.erase(id);
  if (engine_current == id) engine_current = 0;
  return r;
}

int sql_retry(SqlClassicId id) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlRetry(q); },
      [&](ClassicHandle &h) {
        clear_error(h);
        if (checked(h, h.statement->Retry()) != 0) return -1;
        take_value_stores(h);
        // A retry may leave the cursor open or closed, so the statement is asked instead of
        // assuming it open as after sql_exec.
        h.cursor_open = h.kind == KIND_SELECT && h.statement->CursorOpen();
        return 0;
      });
}

int sql_save_retry(SqlClassicId id) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlSaveRpoint(q); },
      [&](ClassicHandle &h) { return clear_error(h), checked(h, h.statement->SaveRetryValues()); });
}
int sql_set_buffer_size(SqlClassicId id, int32_t rows) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlSetRdsFull(q, rows); },
      [&](ClassicHandle &h) { return clear_error(h), checked(h, h.statement->SetBufferSize(rows)); });
}
int sql_set_timeout(SqlClassicId id, int32_t seconds) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlSetTimeOut(q, seconds); },
      [&](ClassicHandle &h) { return clear_error(h), checked(h, h.statement->SetTimeOut(seconds)); });
}
int sql_get_error(int32_t *number, SqlClassicId id, const char **message) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlGetError(q, number, message); },
      [&](ClassicHandle &h) {
        // Reads the error without clearing it, so it can be asked for repeatedly. The message
        // points into the handle and holds until a later call changes or closes it. After the end
        // of the rows there is a number but an empty text.
        if (number) *number = h.err_no;
        if (message) *message = h.has_message ? h.message.c_str() : "";
        return 0;
      });
}
int sql_get_stmt_type(SqlClassicId id) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlGetStmtType(q); }, [&](ClassicHandle &h) { return h.kind; });
}
const char *sql_get_stmt_text(SqlClassicId id) {
  ClassicHandle *h = check(id);
  if (!h) return nullptr;
  if (!h->statement) return qp_query_text(h->older);
  // The saved text comes first and the handle's copy stands in for it. Either pointer belongs to
  // the handle, so the caller must not free it or use it after sql_close.
  const char *saved = h->statement->SavedText();
  return saved ? saved : h->text.c_str();
}
int sql_get_stmt_id(SqlClassicId id, int32_t *stmt, int32_t *creator) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlGetStmtId(q, stmt, creator); },
      [&](ClassicHandle &h) {
        if (stmt) *stmt = h.statement->Id();
        if (creator) *creator = h.statement->Entry() ? h.statement->Entry()->creator : 0;
        return 0;
      });
}
int sql_get_num_parameters(SqlClassicId id) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlGetNumParameters(q); },
      [&](ClassicHandle &h) {
        int32_t n = 0;
        return checked(h, h.statement->NumParameters(&n)) == 0 ? n : -1;
      });
}
int sql_get_parameter_name(SqlClassicId id, int32_t n, char *name) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlGetParameterName(q, n, name); },
      [&](ClassicHandle &h) {
        // This local hides the cached handle pointer of the same name inside the lambda.
        const char *found = nullptr;
        int32_t type = 0;
        if (checked(h, h.statement->GetParameterName(n, &found, &type)) != 0) return -1;
        return copy_name(h, found, name);
      });
}
int sql_get_num_resultcols(SqlClassicId id) {
  // For UPDATE and DELETE the engine's answer is 0, since describe() adds no columns for them.
  return dispatch(
      id, [&](SqlHandle q) { return SqlGetNumResultcols(q); },
      [&](ClassicHandle &h) { return static_cast<int>(h.columns.size()); });
}
int sql_get_select_target(SqlClassicId id, int32_t n, char *name, int32_t *flag) {
  return dispatch(
      id, [&](SqlHandle q) { return SqlGetSelectTarget(q, n, name, flag); },
      [&](ClassicHandle &h) {
        const char *found = nullptr;
        int32_t derived = 0;
        if (checked(h, h.statement->GetResultColParameterName(n, &found, &derived)) != 0) return -1;
        // The caller sees 0 or 1: any other value from the statement becomes 0.
        if (flag) *flag = derived == 1 ? 1 : 0;
        return copy_name(h, found, name);
      });
}
int sql_has_retry(SqlClassicId id) {
  return dispatch(
      id, [&](SqlHandle q) { return qp_is_retry_query(q); },
      [&](ClassicHandle &h) {
        const SQLStmtCacheEntry *e = h.statement->Entry();
        return e && e->parse_result->retry_mode != 0 ? 1 : 0;
      });
}

// A session is busy when either processor still has work on it; the older one is asked only if the
// engine has none.
int sql_session_busy(int32_t session) {
  if (SQLStatement::SessionHasStatements(session)) return 1;
  return qp_session_has_queries(session);
}

// Closes the statements but leaves their handles in the table, so the ids stay known and the
// callers still have to close them.
void sql_close_all() {
  for (auto &[id, h] : handles)
    if (h && h->statement && h->statement->State() != SQLStatement::ALLOCATED) {
      h->statement->Close();
      h->cursor_open = 0;
    }
  SQLStatement::CloseSessionStatements(0);
  SQLTextTable::Instance().Detach();
}

// Not a silent test: an unknown id also sets vdb_errno and raises the HYL00 report, as in any
// other call.
int sql_check_handle(SqlClassicId id) { return check(id) ? 1 : 0; }

void sql_report_error(SqlClassicId id, int call_back) {
  ClassicHandle *h = check(id);
  // A query of the older processor is passed over, as it has no statement to take a diagnostic
  // from.
  if (h && h->statement) report_error(*h, call_back != 0);
}

void sql_record_error(SqlClassicId id, const char *sqlstate, const char *text, int32_t native, int call_back) {
  if (ClassicHandle *h = check(id)) record(*h, sqlstate, text ? text : "", native, call_back != 0);
}

// Converts a value into its external form. The bytes lie in one shared buffer, so the answer holds
// until the next conversion; it is not null even for length 0, because the buffer starts with 64
// bytes and does not shrink.
const void *sql_put_value(int code, int32_t size, int32_t depth, const SQLValueStore &value, int32_t *length) {
  const int32_t total = value.GetType() == SQL_ARRAY ? put_array(code, size, depth, value)
                                                     : put_element(conversion_buffer, 0, code, size, value, 0);
  if (length) *length = total;
  return conversion_buffer.data();
}

void sql_type_name_trace(int type) {
  if (const char *name = SQLClassicTypeName(type))
    std::fputs(name, stderr);
  else
    std::fprintf(stderr, "Unknown type %d", type);
}

const char *sql_current_query_text() {
  if (engine_current) {
    // Uses find() and not check(), so that asking for the text raises no error. Without a live
    // engine statement the question goes to the older processor.
    ClassicHandle *h = find(engine_current);
    if (h && h->statement) return h->statement->SavedText() ? h->statement->SavedText() : h->text.c_str();
  }
  SqlId *id = qp_current();
  return id ? id->text : nullptr;
}
