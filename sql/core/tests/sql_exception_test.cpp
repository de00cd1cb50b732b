// The SQL exceptions: what each class carries, the SQLSTATE of a database-layer error, the text of
// a native number, the class tree as handlers see it, copies, and the trace lines of two classes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/services.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"

namespace {

// The three values every class shares through SQLException. Anything a class adds, such as the
// position of a syntax error, is checked apart.
struct Fields {
  std::string sqlstate;
  int32_t native;
  std::string message;
};

void ExpectFields(const SQLException &e, const Fields &f, const std::string &what) {
  EXPECT_EQ(e.SqlState(), f.sqlstate) << what;
  EXPECT_EQ(e.Native(), f.native) << what;
  EXPECT_EQ(e.Message(), f.message) << what;
}

TEST(SqlException, EveryClassCarriesItsFields) {
  // The table expects this text wherever a constructor without a message of its own fills one in.
  // Pinning it first keeps those rows from passing on two equally wrong texts.
  std::string t205 = al_db_errtext(205);
  ASSERT_EQ(t205, "Out of range");
  struct Case {
    std::string name;
    // The return type is the base by value, so each derived object is sliced to an SQLException
    // before it is checked. The fields therefore have to live in the base and be set by the
    // constructors, not supplied by overrides.
    std::function<SQLException()> make;
    Fields fields;
  } cases[] = {
      {"three arguments", [] { return SQLException("42000", 304, "given"); }, {"42000", 304, "given"}},
      {"empty text", [] { return SQLException("22003", 205, ""); }, {"22003", 205, t205}},
      {"native only", [] { return SQLException(508); }, {"QP999", 508, ""}},
      {"state only", [] { return SQLException("22026"); }, {"22026", 205, t205}},
      {"a longer state", [] { return SQLException("2200345", 1, "x"); }, {"22003", 1, "x"}},
      {"Vesk", [] { return SQLExVesk(); }, {"QP000", 215, ""}},
      {"InvalidParameterType", [] { return SQLExInvalidParameterType(); }, {"QP010", 312, ""}},
      {"ZeroLengthRawBound", [] { return SQLExZeroLengthRawBound(); }, {"QP011", 316, ""}},
      {"FileIOError", [] { return SQLExFileIOError(); }, {"QP020", 311, ""}},
      {"DataException", [] { return SQLExDataException(); }, {"22000", 215, ""}},
      {"DatetimeFieldOverflow", [] { return SQLExDEDatetimeFieldOverflow(); }, {"22008", 205, ""}},
      {"DivisionByZero", [] { return SQLExDEDivisionByZero(); }, {"22012", 306, ""}},
      {"RightTruncation", [] { return SQLExDEStringDataRightTruncation(); }, {"22001", 307, ""}},
      {"SubstringError", [] { return SQLExDESubstringError(); }, {"22011", 309, ""}},
      {"TrimError", [] { return SQLExDETrimError(); }, {"22027", 317, ""}},
      {"LengthMismatch", [] { return SQLExDEStringDataLengthMismatch(); }, {"22026", 315, ""}},
      {"CardinalityViolation", [] { return SQLExCardinalityViolation(); }, {"21000", 310, ""}},
      {"SyntaxError", [] { return SQLExSyntaxError("42I31", "why", 3); }, {"42I31", 302, "why"}},
      {"Unsupported", [] { return SQLExUnsupported("reason"); }, {"QP999", 215, "reason"}},
      {"ReprepareRequested", [] { return SQLExReprepareRequested("again"); }, {"QP999", 0, "again"}},
      {"UnknownNetWorkToken", [] { return SQLExUnknownNetWorkToken("token 99"); }, {"QP511", 511, "token 99"}},
  };
  for (const Case &c : cases) ExpectFields(c.make(), c.fields, c.name);
  // The position is read from the derived object itself, because the copies made by the table no
  // longer have it.
  EXPECT_EQ(SQLExSyntaxError("42I31", "why", 3).Position(), 3);
}

TEST(SqlException, VdbErrorTakesTheStateOfItsDataException) {
  // The first seven numbers have an SQLSTATE of their own. The last three, 0 among them, fall back
  // to QP999 but keep their native number, and the message stays empty in both groups.
  struct Case {
    int32_t native;
    const char *sqlstate;
  } cases[] = {
      {306, "22012"}, {307, "22001"}, {309, "22011"}, {310, "21000"}, {317, "22027"},
      {319, "22019"}, {325, "22025"}, {308, "QP999"}, {505, "QP999"}, {0, "QP999"},
  };
  for (const Case &c : cases) ExpectFields(SQLExVDBError(c.native), {c.sqlstate, c.native, ""}, std::to_string(c.native));
}

TEST(SqlException, HandlersOfTheBasesCatch) {
  // The thrower runs three times, once for each handler type, since a single try block would stop
  // at the first handler that matches. The catch-all swallows an exception that the handler under
  // test does not take, so the names collected are exactly the bases that match, in the order
  // data, vesk, sql.
  auto caught_as = [](const std::function<void()> &thrower) {
    std::vector<std::string> by;
    try { thrower(); } catch (const SQLExDataException &) { by.push_back("data"); } catch (...) {}
    try { thrower(); } catch (const SQLExVesk &) { by.push_back("vesk"); } catch (...) {}
    try { thrower(); } catch (const SQLException &e) { by.push_back(std::string("sql ") + e.SqlState()); } catch (...) {}
    return by;
  };
  EXPECT_EQ(caught_as([] { throw SQLExDEDivisionByZero(); }), (std::vector<std::string>{"data", "sql 22012"}));
  EXPECT_EQ(caught_as([] { throw SQLExFileIOError(); }), (std::vector<std::string>{"vesk", "sql QP020"}));
  // Only the root handler takes this one: it is neither a data exception nor a Vesk exception,
  // although its state is a standard one.
  EXPECT_EQ(caught_as([] { throw SQLExCardinalityViolation(); }), (std::vector<std::string>{"sql 21000"}));
}

// Copies own their texts, and exceptions move as objects when the array holding them grows.
TEST(SqlException, CopiesOwnTheirTexts) {
  // The original is deleted before the copy is read, so a copy that merely pointed at the
  // original's text would read freed memory here.
  auto *first = new SQLExUnsupported(std::string(100, 'r'));
  SQLException copy(*first);
  delete first;
  EXPECT_EQ(copy.Message(), std::string(100, 'r'));
  std::vector<SQLException> held;
  // Nothing is reserved, so the vector reallocates several times on the way to 100 elements and
  // each earlier exception must keep its state, number and text through the moves.
  for (int i = 0; i < 100; ++i) held.push_back(SQLException("HY000", i, "message " + std::to_string(i)));
  for (int i = 0; i < 100; ++i) ExpectFields(held[size_t(i)], {"HY000", i, "message " + std::to_string(i)}, "held");
}

TEST(SqlException, TraceLines) {
  // Either 0x100 or 0x2 turns on the line of SQLExUnsupported, and 0x4 that of
  // SQLExReprepareRequested. Bit 0x1 gives neither.
  struct Case {
    int32_t vesk;  // the mask, as vesk_sql_trace
    std::string unsupported, reprepare;
  } cases[] = {
      {0, "", ""},
      {0x100, "SQLExUnsupported thrown with reason 'r'\n", ""},
      {0x2, "SQLExUnsupported thrown with reason 'r'\n", ""},
      {0x4, "", "SQLExReprepareRequested thrown with reason 'p'\n"},
      {0x1, "", ""},
  };
  for (const Case &c : cases) {
    sql_trace_set_resources(c.vesk, 0);
    // The refresh follows the change of the resources, here and at the end of the test.
    SQLTrace::Refresh();
    testing::internal::CaptureStderr();
    // Building the object is enough to write the line. Nothing is thrown here, whatever the text
    // says.
    SQLExUnsupported("r");
    // The capture has to end before the next one starts, because the test library allows one
    // stderr capture at a time.
    std::string unsupported = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    SQLExReprepareRequested("p");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.reprepare) << c.vesk;
    EXPECT_EQ(unsupported, c.unsupported) << c.vesk;
  }
  // The mask is process-wide, so it is cleared again for the tests that run after this one.
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
}

}  // namespace
