// The SQL engine's exceptions: every error it reports to its caller is one of this family, with a
// five-character SQLSTATE, a native error number (the database layer's numbering) and a text.
// Thrown by value, caught by reference; no class adds behaviour beyond its constructor.
#pragma once
#include <cstdint>

#include "sql/core/sql_string.h"

class SQLException {
 public:
  // The text of the native number (al_db_errtext) when `text` is empty, else `text`.
  SQLException(const char *sqlstate, int32_t native, const SQLString &text);
  // "QP999", the native number, no text.
  explicit SQLException(int32_t native);
  // The SQLSTATE with native 205 and its text (value conversions of the classic interface).
  explicit SQLException(const char *sqlstate);

  const char *SqlState() const { return sqlstate_; }
  int32_t Native() const { return native_; }
  const SQLString &Message() const { return message_; }

 protected:
  // Every field as given (an empty text stays empty).
  struct AsGiven {};
  SQLException(AsGiven, const char *sqlstate, int32_t native, const SQLString &text = SQLString());
  void SetSqlState(const char *sqlstate);

 private:
  char sqlstate_[6];
  int32_t native_;
  SQLString message_;
};

// A database-layer error: its number, and the SQLSTATE of the engine's data exception with that
// number, else "QP999".
class SQLExVDBError : public SQLException {
 public:
  explicit SQLExVDBError(int32_t native);
};

class SQLExVesk : public SQLException {
 public:
  SQLExVesk() : SQLException(AsGiven{}, "QP000", 215) {}

 protected:
  SQLExVesk(const char *sqlstate, int32_t native) : SQLException(AsGiven{}, sqlstate, native) {}
};

class SQLExInvalidParameterType : public SQLExVesk {
 public:
  SQLExInvalidParameterType() : SQLExVesk("QP010", 312) {}
};

class SQLExZeroLengthRawBound : public SQLExVesk {
 public:
  SQLExZeroLengthRawBound() : SQLExVesk("QP011", 316) {}
};

class SQLExFileIOError : public SQLExVesk {
 public:
  SQLExFileIOError() : SQLExVesk("QP020", 311) {}
};

class SQLExDataException : public SQLException {
 public:
  SQLExDataException() : SQLException(AsGiven{}, "22000", 215) {}

 protected:
  SQLExDataException(const char *sqlstate, int32_t native, const SQLString &text = SQLString())
      : SQLException(AsGiven{}, sqlstate, native, text) {}
};

class SQLExDEDatetimeFieldOverflow : public SQLExDataException {
 public:
  SQLExDEDatetimeFieldOverflow() : SQLExDataException("22008", 205) {}
};

class SQLExDEDivisionByZero : public SQLExDataException {
 public:
  SQLExDEDivisionByZero() : SQLExDataException("22012", 306) {}
};

class SQLExDEStringDataRightTruncation : public SQLExDataException {
 public:
  SQLExDEStringDataRightTruncation() : SQLExDataException("22001", 307) {}
  explicit SQLExDEStringDataRightTruncation(const SQLString &text) : SQLExDataException("22001", 307, text) {}
};

class SQLExDESubstringError : public SQLExDataException {
 public:
  SQLExDESubstringError() : SQLExDataException("22011", 309) {}
};

class SQLExDETrimError : public SQLExDataException {
 public:
  SQLExDETrimError() : SQLExDataException("22027", 317) {}
};

class SQLExDEStringDataLengthMismatch : public SQLExDataException {
 public:
  SQLExDEStringDataLengthMismatch() : SQLExDataException("22026", 315) {}
};

class SQLExCardinalityViolation : public SQLException {
 public:
  SQLExCardinalityViolation() : SQLException(AsGiven{}, "21000", 310) {}
};

// A syntax or validation error (the 42I, 42T and QP0 codes) at a line of the statement text.
class SQLExSyntaxError : public SQLException {
 public:
  SQLExSyntaxError(const char *sqlstate, const SQLString &text, int32_t position)
      : SQLException(AsGiven{}, sqlstate, 302, text), position_(position) {}
  int32_t Position() const { return position_; }

 private:
  int32_t position_;
};

// An operation a row-source expression cannot perform; traced under 0x102.
class SQLExUnsupported : public SQLException {
 public:
  explicit SQLExUnsupported(const SQLString &reason);
};

// A request of the driver side to prepare again; traced under 0x4.
class SQLExReprepareRequested : public SQLException {
 public:
  explicit SQLExReprepareRequested(const SQLString &reason);
};

// A token code the driver side does not know.
class SQLExUnknownNetWorkToken : public SQLException {
 public:
  explicit SQLExUnknownNetWorkToken(const SQLString &text) : SQLException(AsGiven{}, "QP511", 511, text) {}
};
