// The ODBC connection of setup/odbc_link.h over unixODBC's driver manager.
#include "setup/odbc_link.h"

#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <cctype>
#include <cstring>

namespace odbc_link {

namespace {

// A keyword cannot be put in braces as a value can, so one holding = or ; would change how the
// string is split. Such a keyword, or an empty one, is refused.
bool PlainKeyword(const std::string &k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ' ')) return false;
  return true;
}

// A value that a driver reads as it stands: letters, digits and . _ - / \ : , ( ) @ +, not empty.
// Any other goes in braces (some drivers take braces only where the text needs them).
bool PlainValue(const std::string &v) {
  if (v.empty()) return false;
  for (char c : v)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-/\\:,()@+", c))) return false;
  return true;
}

// explicit_bzero is used because the compiler may drop a plain memset of memory that is not read
// again.
void Clear(std::string *s) {
  if (!s->empty()) explicit_bzero(s->data(), s->size());
  s->clear();
}

// Success with information counts as success. Fetch relies on this, since SQLGetData returns it
// for each cut part of a long value.
bool Ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

}  // namespace

// Gives "" when a keyword is not valid, and also for an empty list; Connect treats both as an
// error.
std::string ConnectionString(const std::vector<Attribute> &attributes) {
  // One allocation of the final size, so that no copy of a value is left in freed memory.
  size_t size = 0;
  for (const Attribute &a : attributes) {
    if (!PlainKeyword(a.keyword)) return "";
    // The 4 stands for = { } and ; while a } in the value counts twice. PWD with a}b takes 3 + 4 +
    // 4 = 11 characters: PWD={a}}b}; and a plain value needs two fewer.
    size += a.keyword.size() + 4;
    for (char c : a.value) size += c == '}' ? 2 : 1;
  }
  std::string out;
  out.reserve(size);
  for (const Attribute &a : attributes) {
    out += a.keyword;
    out += '=';
    if (PlainValue(a.value)) {
      out += a.value;
    } else {
      out += '{';
      for (char c : a.value) {
        out += c;
        if (c == '}') out += '}';
      }
      out += '}';
    }
    out += ';';
  }
  return out;
}

Link::~Link() { Disconnect(); }

// Stores the first diagnostic record of the handle, or a general HY000 text if there is none, and
// returns false so that callers can return it directly. It must run before the handle is freed.
bool Link::Fail(short handle_type, void *handle, const char *what) {
  SQLCHAR state[6] = "";
  SQLINTEGER native = 0;
  SQLCHAR text[1024] = "";
  SQLSMALLINT length = 0;
  if (handle && Ok(SQLGetDiagRec(handle_type, handle, 1, state, &native, text, sizeof text, &length))) {
    last_.state = reinterpret_cast<char *>(state);
    last_.native = native;
    last_.text = reinterpret_cast<char *>(text);
  } else {
    last_ = {"HY000", 0, std::string(what) + " failed"};
  }
  return false;
}

// Wipes the caller's values, also on failure, so a second attempt needs them filled in again. An
// open connection is closed first.
bool Link::Connect(std::vector<Attribute> &attributes, int login_timeout) {
  Disconnect();
  last_ = {};
  std::string text = ConnectionString(attributes);
  for (Attribute &a : attributes) Clear(&a.value);
  if (text.empty()) {
    last_ = {"HY000", 0, "connection attributes not valid"};
    return false;
  }
  bool ok = false;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
    // Disconnect decides by these pointers what to free, so a failed allocation must leave null.
    env_ = nullptr;
    Fail(SQL_HANDLE_ENV, nullptr, "SQLAllocHandle");
  } else if (!Ok(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    Fail(SQL_HANDLE_ENV, env_, "SQLSetEnvAttr");
  } else if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
    dbc_ = nullptr;
    Fail(SQL_HANDLE_ENV, env_, "SQLAllocHandle");
  } else {
    // No trace of the driver manager may hold the connection string (it holds a password).
    SQLSetConnectAttr(dbc_, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_OFF), 0);
    // With 0 or less the driver's own timeout stays in force.
    if (login_timeout > 0)
      SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLLEN(login_timeout)), 0);
    SQLRETURN r = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR *>(text.data()), SQLSMALLINT(text.size()),
                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    ok = Ok(r) || Fail(SQL_HANDLE_DBC, dbc_, "SQLDriverConnect");
  }
  Clear(&text);
  if (!ok) {
    // Disconnect reports its own errors in last_, for example that the handle was not connected,
    // and would hide why the connect failed.
    Diagnostic kept = last_;
    Disconnect();
    last_ = kept;
  }
  return ok;
}

void Link::CloseStatement() {
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  stmt_ = nullptr;
}

// Frees in the order ODBC demands: statement, connection, environment. Each free runs even after
// an earlier failure, and the test of `ok` after it keeps the first error. A second call finds
// null pointers and does nothing.
bool Link::Disconnect() {
  CloseStatement();
  bool ok = true;
  if (dbc_) {
    if (!Ok(SQLDisconnect(dbc_))) ok = Fail(SQL_HANDLE_DBC, dbc_, "SQLDisconnect");
    if (!Ok(SQLFreeHandle(SQL_HANDLE_DBC, dbc_)) && ok) ok = Fail(SQL_HANDLE_ENV, env_, "SQLFreeHandle");
    dbc_ = nullptr;
  }
  if (env_ && !Ok(SQLFreeHandle(SQL_HANDLE_ENV, env_)) && ok) ok = Fail(0, nullptr, "SQLFreeHandle");
  env_ = nullptr;
  return ok;
}

// Closes the open statement first, so rows not yet fetched are lost.
bool Link::EndTransaction(bool commit) {
  CloseStatement();
  if (!dbc_) {
    last_ = {"08003", 0, "not connected"};
    return false;
  }
  if (Ok(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK))) return true;
  return Fail(SQL_HANDLE_DBC, dbc_, "SQLEndTran");
}

// On success the statement stays open for Fetch, until the next Execute, EndTransaction or
// Disconnect closes it.
bool Link::Execute(const std::string &sql, const std::vector<Value> &parameters) {
  CloseStatement();
  last_ = {};
  if (!dbc_) {
    last_ = {"08003", 0, "not connected"};
    return false;
  }
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_))) {
    stmt_ = nullptr;
    return Fail(SQL_HANDLE_DBC, dbc_, "SQLAllocHandle");
  }
  // The parameters are bound where they lie: no copy of a value (a password) is made.
  std::vector<SQLLEN> lengths(parameters.size());
  for (size_t i = 0; i < parameters.size(); i++) {
    const Value &p = parameters[i];
    // The driver reads these lengths during SQLExecDirect, so the vector has its full size from
    // the start and must not move. An absent value is sent as NULL, an empty one as text of length
    // 0.
    lengths[i] = p ? SQLLEN(p->size()) : SQL_NULL_DATA;
    // The column size is at least 1 even for an empty or absent value, as a size of 0 may be
    // refused.
    SQLULEN column = p && !p->empty() ? p->size() : 1;
    SQLPOINTER data = p ? const_cast<char *>(p->data()) : nullptr;
    if (!Ok(SQLBindParameter(stmt_, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, column, 0, data,
                             p ? lengths[i] : 0, &lengths[i])))
      return Fail(SQL_HANDLE_STMT, stmt_, "SQLBindParameter");
  }
  SQLRETURN r = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS);
  // SQL_NO_DATA comes from an update or delete that matched no row, which is not an error here.
  if (r == SQL_NO_DATA || Ok(r)) return true;
  return Fail(SQL_HANDLE_STMT, stmt_, "SQLExecDirect");
}

// False means either the end of the rows or an error; `failed` tells them apart. After an error
// the row may hold the columns read so far.
bool Link::Fetch(std::vector<Value> *row, bool *failed) {
  row->clear();
  if (failed) *failed = false;
  if (!stmt_) return false;
  SQLSMALLINT columns = 0;
  if (!Ok(SQLNumResultCols(stmt_, &columns)) || columns == 0) return false;
  SQLRETURN r = SQLFetch(stmt_);
  if (r == SQL_NO_DATA) return false;
  if (!Ok(r)) {
    if (failed) *failed = true;
    return Fail(SQL_HANDLE_STMT, stmt_, "SQLFetch");
  }
  for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); c++) {
    std::string text;
    bool null = false;
    for (;;) {
      char buffer[4096];
      SQLLEN length = 0;
      // Repeated calls for one column continue where the last ended. A value of 5000 bytes reports
      // 5000 and gives 4095, then reports 905 and gives the rest.
      r = SQLGetData(stmt_, c, SQL_C_CHAR, buffer, sizeof buffer, &length);
      if (r == SQL_NO_DATA) break;
      if (!Ok(r)) {
        if (failed) *failed = true;
        return Fail(SQL_HANDLE_STMT, stmt_, "SQLGetData");
      }
      if (length == SQL_NULL_DATA) {
        null = true;
        break;
      }
      // A part: the buffer full (less its terminator) when more follows, else the rest.
      bool more = length == SQL_NO_TOTAL || length >= SQLLEN(sizeof buffer);
      text.append(buffer, more ? sizeof buffer - 1 : size_t(length));
      if (!more) break;
    }
    // NULL becomes a Value without content, distinct from an empty text.
    row->push_back(null ? Value() : Value(text));
  }
  return true;
}

// Takes the first column of the first row. True with an empty `value` means no row or a NULL;
// false means an error.
bool Link::QueryValue(const std::string &sql, const std::vector<Value> &parameters, Value *value) {
  value->reset();
  if (!Execute(sql, parameters)) return false;
  std::vector<Value> row;
  bool failed = false;
  if (Fetch(&row, &failed) && !row.empty()) *value = row[0];
  CloseStatement();
  return !failed;
}

}  // namespace odbc_link
