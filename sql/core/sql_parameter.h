// SQLParameter: an input parameter of a statement (a host variable or a question mark) with its
// declared type and current value, sent to a driver by its process-wide id. ColumnDescriptor: the
// description of a result column or a parameter. SQLDBInstance: the read-driver group that a
// subtree of a query runs on; two subtrees meet on a driver only when their instances are equal.
#pragma once
#include <cstdint>
#include <vector>

#include "sql/core/sql_string.h"
#include "sql/core/sql_value_store.h"

class SQLParameter {
 public:
  // Undefined type, no value; ids count from 0 over the process and are never reused.
  SQLParameter();
  // An INTEGER parameter holding v.
  explicit SQLParameter(int32_t v);
  SQLParameter(const SQLParameter &) = delete;
  SQLParameter &operator=(const SQLParameter &) = delete;

  // The type derived by the parser and the validated tree.
  void Describe(int32_t declared_type, int32_t length, int32_t array_count);
  int32_t GetDeclaredType() const { return declared_type_; }
  int32_t GetLength() const { return length_; }
  int32_t GetArrayCount() const { return array_count_; }
  int32_t GetId() const { return id_; }
  // The provisional-type mark (1 at construction): a type the validated tree gave on an implicit
  // cast, which a later exact INTEGER may narrow; an INTEGER bound to such a REAL stays INTEGER.
  int32_t GetIntegerStaysInteger() const { return integer_stays_integer_; }
  void SetIntegerStaysInteger(int32_t mark) { integer_stays_integer_ = mark; }
  bool HasValue() const { return has_value_ != 0; }
  SQLValueStore *GetValueStore() { return &value_; }
  const SQLValueStore *GetValueStore() const { return &value_; }
  bool IsNull() const { return value_.IsNull(); }  // false for an array value
  int32_t GetInteger() const { return value_.GetInteger(); }
  double GetReal() const { return value_.GetReal(); }
  int64_t GetInt64() const { return value_.GetInt64(); }
  const char *GetString() const { return value_.GetData(); }
  uint32_t GetStringLength() const { return value_.GetLength(); }
  void CopyValue(SQLValueStore &to) const { to.Assign(value_); }

  void SetNull();
  // The value of a store (an array: its first element decides the type, its count must be the
  // parameter's). A type the parameter does not take throws QP010 (312); the value stays.
  void SetValue(const SQLValueStore &source);
  // Typed setters: QP010 (312) for a declared type that does not take the value, QP011 (316)
  // for an empty RAW; the value stays when they throw.
  void SetInteger(int32_t v);
  void SetReal(double v);
  void SetString(int32_t length, const char *text);
  void SetRaw(int32_t length, const void *bytes);
  void SetDate(int32_t v);
  void SetTimestamp(int64_t v);
  void SetIntervalDays(int32_t v);
  void SetIntervalSeconds(int64_t v);

  // "Parameter(id=<id>,<type>[,strLength=<length>])" while any trace flag is set.
  void Log() const;

 private:
  void Require(int32_t type) const;

  int32_t declared_type_ = SQL_UNDEFINED;
  int32_t integer_stays_integer_ = 1;
  int32_t has_value_ = 0;
  int32_t length_ = 0;
  int32_t array_count_ = 1;
  SQLValueStore value_;
  int32_t id_;
};

// The name a value type has in the classic interface's traces ("VSQL_INTEGER" ...), or null.
const char *SQLClassicTypeName(int32_t type);

class ColumnDescriptor {
 public:
  enum : int32_t { FIXED = 1, EXEC_FIXED = 2, VARIABLE = 3 };  // length kinds
  enum : int32_t { NULLABLE = 2 };                             // the null specification that is

  ColumnDescriptor() = default;
  ColumnDescriptor(int32_t type, const char *name, int32_t null_spec, int32_t depth = 1);
  ColumnDescriptor(int32_t type, const char *name, int32_t length, int32_t multi_byte, int32_t length_kind,
                   int32_t null_spec, int32_t depth);

  int32_t type = SQL_UNDEFINED;
  int32_t length = 0;  // bytes of strings and raw values; 0 when not given
  int32_t depth = 1;   // array elements; 1 for a scalar
  SQLString name;      // a value, so a copy outlives its original
  int32_t multiByte = 0;
  int32_t lengthKind = FIXED;
  int32_t nullSpec = 0;

  // "ColumnDescriptor(\"<name>\",<type>[(MB)][(VAR)|(Exec fixed)],length=<n>,depth=<n>[,nullable])"
  // while any trace flag is set.
  void Log() const;
};
SQLTrace &operator<<(SQLTrace &trace, const ColumnDescriptor &descriptor);

using ColumnDescriptorArray = std::vector<ColumnDescriptor>;

struct TdNode;  // a read group of the table definitions (dbc/vdb_tabledef.h), opaque here

class SQLDBInstance {
 public:
  // The identity of a table's read group, as its maker computes it: two identities are equal
  // exactly when the groups' alternative chains do not differ. `group` is the read group itself
  // (the network client attaches a statement to the driver session that serves it); the shell's
  // maker is SQLDBInstanceOf (sql/net/sql_db_instance.h).
  explicit SQLDBInstance(SQLString read_group, const TdNode *group = nullptr)
      : read_group_(std::move(read_group)), group_(group) {}
  SQLDBInstance *Clone() const { return new SQLDBInstance(*this); }
  const SQLString &ReadGroup() const { return read_group_; }
  const TdNode *Group() const { return group_; }
  bool operator==(const SQLDBInstance &other) const { return read_group_ == other.read_group_; }

  // What the database takes in one combined join; every instance the shell makes has all three.
  // Nested operands 0: the operands must be bare fetch leaves (their filters go above the join);
  // outer join on any condition 0: an outer join only on a column equality; full outer join 0:
  // never a full join.
  int32_t nested_operands = 1;
  int32_t outer_join_any_condition = 1;
  int32_t full_outer_join = 1;

 private:
  SQLString read_group_;
  const TdNode *group_;
};
