// A small ODBC connection of the setup programs (unixODBC and a driver manager's driver): connect
// with a connection string built from keywords and values, execute one statement with its text
// parameters bound, fetch its rows as texts, read the diagnostic of the last failure, disconnect.
// The connection string is built in memory only, each value that is not plain in braces with '}'
// doubled, and is cleared once the driver has taken it; nothing here prints or logs a value.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace odbc_link {

// A value of a statement's parameter or a fetched column: none is SQL NULL.
using Value = std::optional<std::string>;

// The first diagnostic record of a failed call: SQLSTATE, the native error number and the text.
struct Diagnostic {
  std::string state;
  long native = 0;
  std::string text;
};

// One keyword and its value of the connection string ("DRIVER", "SERVER", "UID", "PWD", ...).
struct Attribute {
  std::string keyword;
  std::string value;
};

// The connection string of the attributes: "KEY=value;" each, the value in braces with '}'
// doubled unless it is plain (letters, digits and . _ - / \ : , ( ) @ +, not empty).
// Keywords must be plain (letters, digits, '_' and blanks); the answer is empty when one is not.
std::string ConnectionString(const std::vector<Attribute> &attributes);

class Link {
 public:
  Link() = default;
  ~Link();
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;

  // Connects with the attributes; `login_timeout` seconds for the login (0: the driver's
  // default). The connection string and the attributes' values are cleared on return, whatever
  // the outcome. False with the diagnostic when it fails.
  bool Connect(std::vector<Attribute> &attributes, int login_timeout);
  bool Connected() const { return dbc_ != nullptr; }
  // Disconnects and frees the handles (they go whatever the outcome): false with the diagnostic
  // of the first call that failed.
  bool Disconnect();

  // Runs the statement with the parameters bound in order (as character data); the rows of a
  // result, if any, wait for Fetch. False with the diagnostic when it fails.
  bool Execute(const std::string &sql, const std::vector<Value> &parameters = {});
  // The next row of the last statement: true with the row, false at the end or on a failure
  // (then the diagnostic is set and `failed` tells which).
  bool Fetch(std::vector<Value> *row, bool *failed = nullptr);
  // The first column of the first row of a statement (none: no row or a NULL); false on failure.
  bool QueryValue(const std::string &sql, const std::vector<Value> &parameters, Value *value);

  // Ends the connection's transaction: commits, or rolls back. False with the diagnostic.
  bool EndTransaction(bool commit);

  const Diagnostic &LastError() const { return last_; }

 private:
  bool Fail(short handle_type, void *handle, const char *what);
  void CloseStatement();

  void *env_ = nullptr;
  void *dbc_ = nullptr;
  void *stmt_ = nullptr;
  Diagnostic last_;
};

}  // namespace odbc_link
