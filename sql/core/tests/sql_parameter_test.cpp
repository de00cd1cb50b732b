// Parameters (ids, the typed setters and SetValue, their refusals and trace line), column
// descriptors (copies and the dump) and the equality of database instances.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_set_size.h"
#include "sql/core/tests/sql_trace_output.h"

namespace {

// The text that a piece of logging code writes to the trace, which lets the tests below compare
// values and descriptors as strings.
std::string Logged(const std::function<void()> &log) { return sql_test::TraceOutput(1, log); }

// The trace form of the parameter's store names the stored type with the value, as in "Int:7", so
// one comparison checks both.
std::string Value(const SQLParameter &p) {
  return Logged([&] { p.GetValueStore()->Log(); });
}

TEST(Parameter, IdsCountOnAcrossStatements) {
  SQLParameter a, b;
  // Ids are compared with each other and not with fixed numbers, because parameters made by other
  // tests in the process also take ids.
  EXPECT_EQ(b.GetId(), a.GetId() + 1);
  auto statement = std::make_unique<SQLParameter>(5);
  EXPECT_EQ(statement->GetId(), b.GetId() + 1);
  statement.reset();
  SQLParameter c;
  // With a at k and b at k + 1, the destroyed parameter had k + 2, so c must get k + 3.
  EXPECT_EQ(c.GetId(), b.GetId() + 2) << "an id is never reused";
}

TEST(Parameter, IntegerParameterServesTheRowLimit) {
  // The constructor taking an integer both declares the type and sets the value, so no Describe is
  // needed before use.
  SQLParameter p(12);
  EXPECT_EQ(p.GetDeclaredType(), SQL_INTEGER);
  EXPECT_TRUE(p.HasValue());
  SQLSetSize size;
  size.kind = SQLSetSize::PARAMETER;
  // The size holds a pointer to the parameter and reads the value through it, so the parameter
  // must outlive the size.
  size.parameter = &p;
  EXPECT_EQ(size.Value(), 12);
}

// Each setter on a parameter of each declared type: what it stores, or the SQLSTATE it throws.
TEST(Parameter, TypedSetters) {
  // Each row fills exactly one of stored and sqlstate. The SetReal rows show the conversion to
  // whole numbers: the fraction is dropped towards zero, so 2.9 gives 2 and -2.9 gives -2. 2^32 +
  // 5 into days keeps the low 32 bits, which is 5, while 1e300 into a timestamp is refused with
  // QP010.
  struct Case {
    const char *what;
    int32_t declared;
    std::function<void(SQLParameter &)> set;
    const char *stored;    // the value store's trace, or
    const char *sqlstate;  // the refusal
  } cases[] = {
      {"SetInteger(7) on REAL", SQL_REAL, [](SQLParameter &p) { p.SetInteger(7); }, "Int:7", nullptr},
      {"SetInteger(7) on INTEGER", SQL_INTEGER, [](SQLParameter &p) { p.SetInteger(7); }, "Int:7", nullptr},
      {"SetInteger(-1) on TIMESTAMP", SQL_TIMESTAMP, [](SQLParameter &p) { p.SetInteger(-1); },
       "Time:-1<1969/12/31 23:59:59>", nullptr},
      {"SetInteger(-3) on INTERVAL SECONDS", SQL_INTERVAL_SECONDS, [](SQLParameter &p) { p.SetInteger(-3); },
       "IntSecs:-3", nullptr},
      {"SetInteger(3) on DATE", SQL_DATE, [](SQLParameter &p) { p.SetInteger(3); }, "Date:3<0001/01/03>", nullptr},
      {"SetInteger(3) on STRING", SQL_STRING, [](SQLParameter &p) { p.SetInteger(3); }, nullptr, "QP010"},
      {"SetReal(2.9) on INTEGER", SQL_INTEGER, [](SQLParameter &p) { p.SetReal(2.9); }, nullptr, "QP010"},
      {"SetReal(2.9) on DATE", SQL_DATE, [](SQLParameter &p) { p.SetReal(2.9); }, "Date:2<0001/01/02>", nullptr},
      {"SetReal(-2.9) on INTERVAL DAYS", SQL_INTERVAL_DAYS, [](SQLParameter &p) { p.SetReal(-2.9); }, "IntDays:-2",
       nullptr},
      {"SetReal(2^32 + 5) on INTERVAL DAYS", SQL_INTERVAL_DAYS, [](SQLParameter &p) { p.SetReal(4294967301.0); },
       "IntDays:5", nullptr},
      {"SetReal(1e300) on TIMESTAMP", SQL_TIMESTAMP, [](SQLParameter &p) { p.SetReal(1e300); }, nullptr, "QP010"},
      {"SetReal(0.5) on REAL", SQL_REAL, [](SQLParameter &p) { p.SetReal(0.5); }, "Real:0.500000", nullptr},
      {"SetRaw(0) on RAW", SQL_RAW, [](SQLParameter &p) { p.SetRaw(0, ""); }, nullptr, "QP011"},
      {"SetRaw(0) on STRING", SQL_STRING, [](SQLParameter &p) { p.SetRaw(0, ""); }, nullptr, "QP010"},
      {"SetRaw(1) on RAW", SQL_RAW, [](SQLParameter &p) { p.SetRaw(1, "\x7f"); }, "Raw:7F", nullptr},
      {"SetString on STRING", SQL_STRING, [](SQLParameter &p) { p.SetString(2, "ab"); }, "Str(2):'ab'", nullptr},
      {"SetString on ML STRING", SQL_ML_STRING, [](SQLParameter &p) { p.SetString(2, "ab"); }, nullptr, "QP010"},
      {"SetDate on DATE", SQL_DATE, [](SQLParameter &p) { p.SetDate(1); }, "Date:1<0001/01/01>", nullptr},
      {"SetDate on INTEGER", SQL_INTEGER, [](SQLParameter &p) { p.SetDate(1); }, nullptr, "QP010"},
      {"SetTimestamp on TIMESTAMP", SQL_TIMESTAMP, [](SQLParameter &p) { p.SetTimestamp(0); },
       "Time:0<1970/01/01 00:00:00>", nullptr},
      {"SetTimestamp on INTERVAL SECONDS", SQL_INTERVAL_SECONDS, [](SQLParameter &p) { p.SetTimestamp(0); }, nullptr,
       "QP010"},
      {"SetIntervalDays on DATE", SQL_DATE, [](SQLParameter &p) { p.SetIntervalDays(1); }, nullptr, "QP010"},
      {"SetIntervalSeconds on INTERVAL SECONDS", SQL_INTERVAL_SECONDS,
       [](SQLParameter &p) { p.SetIntervalSeconds(9); }, "IntSecs:9", nullptr},
  };
  for (const Case &c : cases) {
    SQLParameter p;
    p.Describe(c.declared, 0, 1);
    // Writing straight to the store bypasses the parameter, so HasValue stays false. A refused
    // setter must then leave both the -77 and that false as they are, which means it has to check
    // the type before it writes.
    p.GetValueStore()->SetInteger(-77);  // the value before: kept by a refusal
    try {
      c.set(p);
      // A setter that succeeds where a refusal was expected stops here, since stored is null in
      // those rows.
      ASSERT_NE(c.stored, nullptr) << c.what;
      EXPECT_EQ(Value(p), c.stored) << c.what;
      EXPECT_TRUE(p.HasValue()) << c.what;
    } catch (const SQLException &e) {
      ASSERT_NE(c.sqlstate, nullptr) << c.what;
      EXPECT_STREQ(e.SqlState(), c.sqlstate) << c.what;
      // The zero-length raw value has its own native number, 316. The other refusals share 312.
      EXPECT_EQ(e.Native(), std::string(c.sqlstate) == "QP011" ? 316 : 312) << c.what;
      EXPECT_EQ(Value(p), "Int:-77") << c.what;
      EXPECT_FALSE(p.HasValue()) << c.what;
    }
  }
}

TEST(Parameter, SetValue) {
  // Builds a source value in place, so that a table row can hold it as an expression.
  auto store = [](std::function<void(SQLValueStore &)> f) {
    SQLValueStore s;
    f(s);
    return s;
  };
  // An array of n strings of one character each. In the row of two elements the expected length is
  // 1, the length of an element and not the number of them.
  auto array = [](uint32_t n) {
    SQLValueStore s;
    s.SetArray(n);
    for (uint32_t i = 0; i < n; ++i) s.Element(i).SetString("x", 1);
    return s;
  };
  // The shape must match the declared count: three elements or a scalar into a count of 2 are both
  // refused. A NULL is accepted even when its type does not fit, as with the STRING into INTEGER,
  // but leaves has_value false. A STRING is accepted for ML STRING here, although SetString
  // refuses that type. The length is 0 for numbers and for NULL.
  struct Case {
    const char *what;
    int32_t declared, count;
    SQLValueStore source;
    const char *sqlstate;  // null: accepted
    bool has_value;
    int32_t length;
  } cases[] = {
      {"3 elements into a count of 2", SQL_STRING, 2, array(3), "QP010", false, 0},
      {"2 elements into a count of 2", SQL_STRING, 2, array(2), nullptr, true, 1},
      {"a NULL STRING into INTEGER", SQL_INTEGER, 1,
       store([](SQLValueStore &s) { s.SetString("ab", 2), s.SetNull(); }), nullptr, false, 0},
      {"a STRING into INTEGER", SQL_INTEGER, 1, store([](SQLValueStore &s) { s.SetString("ab", 2); }), "QP010",
       false, 0},
      {"an INTEGER into REAL", SQL_REAL, 1, store([](SQLValueStore &s) { s.SetInteger(4); }), nullptr, true, 0},
      {"a STRING into ML STRING", SQL_ML_STRING, 1, store([](SQLValueStore &s) { s.SetString("abc", 3); }), nullptr,
       true, 3},
      {"a RAW into RAW", SQL_RAW, 1, store([](SQLValueStore &s) { s.SetRaw("\1\2", 2); }), nullptr, true, 2},
      {"a scalar into a count of 2", SQL_INTEGER, 2, store([](SQLValueStore &s) { s.SetInteger(4); }), "QP010",
       false, 0},
  };
  for (const Case &c : cases) {
    SQLParameter p;
    p.Describe(c.declared, 0, c.count);
    try {
      p.SetValue(c.source);
      ASSERT_EQ(c.sqlstate, nullptr) << c.what;
      // The store equals the source as given, so the INTEGER set on a REAL parameter is not
      // changed into a different value.
      EXPECT_TRUE(p.GetValueStore()->IsEqual(c.source)) << c.what;
      EXPECT_EQ(p.HasValue(), c.has_value) << c.what;
      EXPECT_EQ(p.GetLength(), c.length) << c.what;
    } catch (const SQLException &e) {
      ASSERT_NE(c.sqlstate, nullptr) << c.what;
      EXPECT_STREQ(e.SqlState(), c.sqlstate) << c.what;
      // A new parameter has an undefined store, and a refused SetValue must leave it so, with no
      // partly copied value behind.
      EXPECT_EQ(p.GetValueStore()->GetType(), SQL_UNDEFINED) << c.what;
    }
  }
}

TEST(Parameter, SetNull) {
  // The parameter starts with a value, so the test shows that SetNull takes it away: a NULL does
  // not count as having a value.
  SQLParameter p(3);
  p.SetNull();
  EXPECT_TRUE(p.IsNull());
  EXPECT_FALSE(p.HasValue());
}

TEST(Parameter, Log) {
  SQLParameter p;
  p.Describe(SQL_STRING, 0, 1);
  p.SetString(4, "abcd");
  std::string id = std::to_string(p.GetId());
  EXPECT_EQ(Logged([&] { p.Log(); }), "Parameter(id=" + id + ",VSQL_STRING,strLength=4)");
  // Describing the parameter again changes its type but keeps its id. The strLength part then
  // disappears, as it was written for the string and is not for REAL.
  p.Describe(SQL_REAL, 0, 1);
  EXPECT_EQ(Logged([&] { p.Log(); }), "Parameter(id=" + id + ",VSQL_REAL)");
}

TEST(ColumnDescriptor, CopyOutlivesItsOriginal) {
  // The string behind the name is a temporary that dies at the end of this statement, so the
  // original must already have copied it. Destroying the original next puts the same demand on the
  // copy.
  auto original = std::make_unique<ColumnDescriptor>(SQL_INTEGER, std::string("col").c_str(), 0);
  ColumnDescriptor copy = *original;
  original.reset();
  EXPECT_EQ(copy.name, "col");
  // Assigning through a reference to the same object checks that assignment does not release the
  // name before it has read it.
  ColumnDescriptor &self = copy;
  copy = self;
  EXPECT_EQ(copy.name, "col");

  auto array = std::make_unique<ColumnDescriptorArray>();
  array->push_back(copy);
  array->emplace_back(SQL_STRING, "b", 0);
  for (int i = 0; i < 100; ++i) array->push_back(copy);  // moves on growth keep every name
  // Element 0 is the copy and element 1 is "b", followed by 100 more copies at 2 to 101, so both
  // indexes read here were filled before the last growth could move them.
  EXPECT_EQ((*array)[1].name, "b");
  EXPECT_EQ((*array)[100].name, "col");
}

TEST(ColumnDescriptor, Log) {
  // The last constructor argument is the depth: 1 and 3 appear as depth=1 and depth=3, and the
  // short form gives 1. The fourth decides "(MB)", present for 1 and absent for 0. "nullable" is
  // written for NULLABLE and left out for the plain 1 of the second row.
  struct Case {
    ColumnDescriptor d;
    const char *logged;
  } cases[] = {
      {ColumnDescriptor(SQL_STRING, "a", 10, 1, ColumnDescriptor::VARIABLE, ColumnDescriptor::NULLABLE, 1),
       "ColumnDescriptor(\"a\",VSQL_STRING(MB)(VAR),length=10,depth=1,nullable)"},
      {ColumnDescriptor(SQL_STRING, "b", 4, 0, ColumnDescriptor::EXEC_FIXED, 1, 3),
       "ColumnDescriptor(\"b\",VSQL_STRING(Exec fixed),length=4,depth=3)"},
      {ColumnDescriptor(SQL_INTEGER, "", 0), "ColumnDescriptor(\"\",VSQL_INTEGER,length=0,depth=1)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Logged([&] { SQLTrace::Instance() << c.d; }), c.logged);
}

TEST(DBInstance, EqualWhenTheReadGroupsAre) {
  // The first two are separate objects with the same text and compare equal. The third is the
  // beginning of that text, so a comparison that stopped at the shorter one would wrongly accept
  // it.
  SQLDBInstance a("srv1:spec|srv2:spec"), b("srv1:spec|srv2:spec"), c("srv1:spec");
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  // The caller owns the clone, hence the smart pointer.
  std::unique_ptr<SQLDBInstance> clone(c.Clone());
  EXPECT_TRUE(*clone == c);
  EXPECT_EQ(clone->ReadGroup(), "srv1:spec");
}

}  // namespace
