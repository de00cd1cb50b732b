// The classic SQL interface in older-processor mode (the engine's path: sql_classic_engine_test): handles and their check (HYL00, 314), the
// entry points that forward to the older processor and the ones it has no form for, parse flags,
// the call-back table with its adapters into the older processor, and the small services.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/services.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "sql/sql_classic.h"
#include "tests/captured_log.h"

namespace {

using qp_test::Errors;
using qp_plan_test::PlanTest;

// Kept outside the fixture because Collect is installed as a plain function pointer and has no
// object to reach. The list outlives a test, which is why SetUp empties it.
std::vector<int> &Lines() {
  static std::vector<int> lines;
  return lines;
}
// Notes the line number, then hands both arguments on to the shared collector, so a test can check
// the message and its line separately.
int Collect(int line, const char *message) {
  Lines().push_back(line);
  return qp_test::CollectError(line, message);
}

// Fixture for handles of the older processor. It puts Collect in place as the error call-back and
// keeps the handles that Classic opens, so that they are closed even when a test stops at a failed
// ASSERT.
class ClassicTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(Collect));
    Lines().clear();
  }
  void TearDown() override {
    // Handles go first, while the call-backs and the base fixture are still in place. A test that
    // closes a handle itself also empties classic_, since a second close of the same handle is
    // reported as an invalid id.
    for (SqlClassicId h : classic_) sql_close(h);
    sql_init_func(SQL_FUNC_ERROR, nullptr);
    sql_init_func(SQL_CRT_EXTVAR, nullptr);
    sql_init_func(SQL_GET_EXTVAR, nullptr);
    PlanTest::TearDown();
  }
  // Parses a writable copy of the text, because sql_parse can write into its buffer. The copy
  // stays in buffer_ for a test to inspect until the next call replaces it. A failed parse returns
  // 0 and is not kept for closing.
  SqlClassicId Classic(const std::string &text, int flags = SQL_OLDER_PROCESSOR | SQL_PARSE_QUIET, int32_t session = 0) {
    buffer_.assign(text.begin(), text.end());
    buffer_.push_back(0);
    SqlClassicId h = sql_parse(buffer_.data(), session ? session : trans_, flags);  // 0: the fixture's transaction
    if (h) classic_.push_back(h);
    return h;
  }
  std::vector<SqlClassicId> classic_;
  std::vector<char> buffer_;
};

TEST_F(ClassicTest, OlderProcessorHandles) {
  SqlClassicId h = Classic("select a from qpttt100");
  ASSERT_GT(h, 0) << AllErrors();
  EXPECT_EQ(vdb_errno, 0);
  EXPECT_EQ(sql_get_stmt_type(h), 1);
  EXPECT_STREQ(sql_get_stmt_text(h), "select a from qpttt100");
  EXPECT_EQ(sql_has_retry(h), 0);
  SqlClassicId r = Classic("select a from qpttt100 order by a with retry");
  ASSERT_GT(r, 0) << AllErrors();
  EXPECT_EQ(sql_has_retry(r), 1);
  EXPECT_EQ(sql_set_timeout(h, 10), 0);
  int32_t number = -1;
  const char *message = nullptr;
  // Asking for the error of a handle without one succeeds: number 0 and an empty string, not a
  // null message.
  EXPECT_EQ(sql_get_error(&number, h, &message), 0);
  EXPECT_EQ(number, 0);
  EXPECT_STREQ(message, "");
}

// The entry points that have no form in this mode: 215 and their message, through the older
// processor's error function.
TEST_F(ClassicTest, CallsWithoutAFormInThisMode) {
  // The handle is valid, so the refusals below come from the mode and not from the handle check,
  // which would give 314.
  SqlClassicId h = Classic("select a from qpttt100");
  ASSERT_GT(h, 0);
  int32_t a = 0, b = 0;
  char name[64];
  struct Case {
    const char *function;
    std::function<int()> call;
  } cases[] = {
      {"sql_skip_rows", [&] { return sql_skip_rows(h, 3, &a); }},
      {"sql_get_stmt_id", [&] { return sql_get_stmt_id(h, &a, &b); }},
      {"sql_get_num_parameters", [&] { return sql_get_num_parameters(h); }},
      {"sql_get_parameter_name", [&] { return sql_get_parameter_name(h, 1, name); }},
      {"sql_get_num_resultcols", [&] { return sql_get_num_resultcols(h); }},
      {"sql_get_select_target", [&] { return sql_get_select_target(h, 1, name, &a); }},
  };
  for (const Case &c : cases) {
    // Messages and number are reset before each call, so that a result left by the previous case
    // cannot satisfy the checks.
    Errors().clear();
    vdb_errno = 0;
    EXPECT_EQ(c.call(), -1) << c.function;
    EXPECT_EQ(vdb_errno, 215) << c.function;
    EXPECT_EQ(AllErrors(), std::string("Function ") + c.function + " is not implemented in 7.1 mode\n");
  }
}

// A null, unknown or closed handle: HYL00 with the handle in full, 314, and nothing read of a
// closed statement.
TEST_F(ClassicTest, InvalidHandles) {
  SqlClassicId closed = Classic("select a from qpttt100");
  ASSERT_GT(closed, 0);
  EXPECT_EQ(sql_close(closed), 0);
  // The handle is already closed; leaving it in the list would make TearDown close it again.
  classic_.clear();
  char hex[9];
  int32_t a = 0, b = 0;
  char name[64];
  const char *message = nullptr;
  for (SqlClassicId h : {SqlClassicId(0), closed, SqlClassicId(0x12345678)}) {
    // Built anew for each handle, with every entry reduced to an int so that one check fits all.
    // sql_get_stmt_text returns a pointer, so its null is turned into -1.
    std::vector<std::function<int()>> calls = {
        [&] { return sql_bind_input(&a, h, "x", 3, 4); },
        [&] { return sql_select_bind(h, "x", &a); },
        [&] { return sql_exec(h, 100); },
        [&] { return sql_fetch(h); },
        [&] { return sql_skip_rows(h, 1, &a); },
        [&] { return sql_break(h); },
        [&] { return sql_close(h); },
        [&] { return sql_retry(h); },
        [&] { return sql_save_retry(h); },
        [&] { return sql_set_buffer_size(h, 5); },
        [&] { return sql_set_timeout(h, 5); },
        [&] { return sql_get_error(&a, h, &message); },
        [&] { return sql_get_stmt_type(h); },
        [&] { return sql_get_stmt_text(h) ? 0 : -1; },
        [&] { return sql_get_stmt_id(h, &a, &b); },
        [&] { return sql_get_num_parameters(h); },
        [&] { return sql_get_parameter_name(h, 1, name); },
        [&] { return sql_get_num_resultcols(h); },
        [&] { return sql_get_select_target(h, 1, name, &a); },
        [&] { return sql_has_retry(h); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
      Errors().clear();
      Lines().clear();
      vdb_errno = 0;
      EXPECT_EQ(calls[i](), -1) << "call " << i << " handle " << h;
      EXPECT_EQ(vdb_errno, 314) << "call " << i;
      EXPECT_EQ(AllErrors(), std::string("SQLState HYL00: Invalid Sql id: ") + SQLIntToHex(h, hex) + "\n") << "call " << i;
      EXPECT_EQ(Lines(), std::vector<int>{0});
    }
  }
  // The hex form starts with the lowest byte: 0x12345678 has the bytes 78, 56, 34 and 12 in that
  // order. Eight digits and the terminator fill hex[9].
  EXPECT_STREQ(SQLIntToHex(0x12345678, hex), "78563412");
  char expected[16];
  // Holds only for a handle below 256, whose value fits the first byte: handle 5 would give
  // "05000000".
  std::snprintf(expected, sizeof expected, "%02x000000", unsigned(closed));  // the first handles are small
  EXPECT_STREQ(SQLIntToHex(closed, hex), expected);
}

TEST_F(ClassicTest, ParseFlags) {
  // 0x01 silences the parse errors; without it they are reported.
  Errors().clear();
  EXPECT_EQ(Classic("select zz from qpttt100", SQL_OLDER_PROCESSOR | SQL_PARSE_QUIET), 0);
  // Silence covers the message alone; the number is still set.
  EXPECT_EQ(vdb_errno, 301);
  EXPECT_EQ(AllErrors(), "");
  EXPECT_EQ(Classic("select zz from qpttt100", SQL_OLDER_PROCESSOR), 0);
  EXPECT_TRUE(HasError("Unknown column 'zz'")) << AllErrors();

  // 0x80 writes the host variables into the text.
  SqlClassicId h = Classic("select a :out from qpttt100 where a = :x", SQL_OLDER_PROCESSOR | SQL_PARSE_HOSTVARS);
  ASSERT_GT(h, 0) << AllErrors();
  // The length is given explicitly because the block contains zero bytes, at which a plain C
  // string would end. It replaces the start of the statement text in buffer_.
  EXPECT_EQ(std::string(buffer_.data(), 13), std::string("\x01\x00\x03out\x00\x02\x00\x01x\x00\x00", 13));
}

TEST_F(ClassicTest, CallBacksGoToBothTablesWithAdapters) {
  // Static, so that the lambdas below need no captures; only a lambda without captures converts to
  // a function pointer through the unary plus.
  static int gets = 0, creates = 0;
  static int32_t value = 42;
  auto crt = [](const char *name, int kind, void *, int, int) -> void * {
    ++creates;
    // The address of value serves as the variable itself, and the get call-back receives it back.
    // Any other name or kind is answered with null.
    return kind == 1 && (std::strcmp(name, "x") == 0 || std::strcmp(name, "a") == 0) ? &value : nullptr;
  };
  auto get = [](void *variable, const void **v, unsigned char *type, int32_t *length) -> int {
    ++gets;
    *v = variable;
    *type = 3;
    *length = 4;
    return 1;  // the interface's sense: non-zero is success
  };
  QpFunction first = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(+crt));
  EXPECT_NE(first, nullptr);  // the default
  // Each registration returns the function it replaces, so repeating the first one gives back crt
  // itself.
  EXPECT_EQ(sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(+crt)), reinterpret_cast<QpFunction>(+crt));
  sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<QpFunction>(+get));
  // The older processor holds adapters, not the functions.
  EXPECT_NE(qp_function(SQL_GET_EXTVAR), reinterpret_cast<QpFunction>(+get));
  EXPECT_NE(qp_function(SQL_GET_EXTVAR), nullptr);
  // Calling the adapter directly shows both conversions: the type arrives in an int instead of an
  // unsigned char, and the call-back's 1 for success becomes 0.
  auto adapter = reinterpret_cast<QpGetExtvarFunc>(qp_function(SQL_GET_EXTVAR));
  const void *v = nullptr;
  int type = 0;
  int32_t length = 0;
  EXPECT_EQ(adapter(&value, &v, &type, &length), 0);
  EXPECT_EQ(type, 3);
  // The error call-back is the same function in both.
  EXPECT_EQ(qp_function(SQL_FUNC_ERROR), reinterpret_cast<QpFunction>(Collect));
  QpFunction mine = reinterpret_cast<QpFunction>(Collect);
  EXPECT_EQ(sql_init_func(SQL_FUNC_ERROR, mine), mine);
  // Codes of the older processor alone.
  EXPECT_EQ(sql_init_func(3, mine), nullptr);
  EXPECT_EQ(qp_function(3), mine);
  // Null removes the entry again, so Collect does not stay behind under this code for later tests.
  EXPECT_EQ(sql_init_func(3, nullptr), mine);

  // An execution binds :x and the target a through them; the driver has no rows.
  SqlClassicId h = Classic("select a from qpttt100 where a = :x");
  ASSERT_GT(h, 0);
  Errors().clear();
  EXPECT_EQ(sql_exec(h, 100), 0) << AllErrors();
  // One get came from the direct adapter call above and one from reading :x in this execution. The
  // two creates are x and the target a.
  EXPECT_EQ(gets, 2);
  EXPECT_EQ(creates, 2);
  EXPECT_EQ(vdb_errno, 0);
  // The end comes before any row was delivered, hence 111 and not 110.
  EXPECT_EQ(sql_fetch(h), -1);
  EXPECT_EQ(vdb_errno, 111);
  EXPECT_STREQ(sql_current_query_text(), "select a from qpttt100 where a = :x");
  // Closed here and not in TearDown, because the current query text must be seen to disappear with
  // its statement.
  sql_close(h);
  classic_.clear();
  EXPECT_EQ(sql_current_query_text(), nullptr);
}

TEST_F(ClassicTest, FailuresLeaveTheirNumber) {
  SqlClassicId h = Classic("select a from qpttt100");
  ASSERT_GT(h, 0);
  vdb_errno = 0;
  // A buffer size of 0 is refused, while 2 is accepted below.
  EXPECT_EQ(sql_set_buffer_size(h, 0), -1);
  EXPECT_NE(vdb_errno, 0);
  // Nothing has been executed on this handle yet, so the fetch is out of order.
  EXPECT_EQ(sql_fetch(h), -1);
  EXPECT_NE(vdb_errno, 0);
  EXPECT_TRUE(HasError("Query should be in Exec Status or Eval Status"));
  EXPECT_EQ(sql_set_buffer_size(h, 2), 0);
  // The failed fetch had left a non-zero number, so this shows that a successful call resets it.
  EXPECT_EQ(vdb_errno, 0);
}

TEST_F(ClassicTest, SessionsAndTypeNames) {
  // Opened under session 9 instead of the fixture's transaction, to show that busy is answered per
  // session: 9 is busy, 8 is not, and closing the only statement frees 9.
  SqlClassicId h = Classic("select a from qpttt100", SQL_OLDER_PROCESSOR, 9);
  ASSERT_GT(h, 0);
  EXPECT_EQ(sql_session_busy(9), 1);
  EXPECT_EQ(sql_session_busy(8), 0);
  sql_close(h);
  classic_.clear();
  EXPECT_EQ(sql_session_busy(9), 0);

  // The known codes are single bits from 1 to 512. The value 3 has two bits set and is reported as
  // unknown, not as a combination of integer and string.
  struct Case {
    int type;
    const char *name;
  } cases[] = {{0, "VSQL_UNDEFINED"},      {1, "VSQL_INTEGER"},          {2, "VSQL_STRING"},    {4, "VSQL_REAL"},
               {8, "VSQL_DATE"},           {16, "VSQL_TIMESTAMP"},       {32, "VSQL_INTERVAL_DAYS"},
               {64, "VSQL_INTERVAL_SECONDS"}, {128, "VSQL_ARRAY"},       {256, "VSQL_RAW"},
               {512, "VSQL_ML_STRING"},    {3, "Unknown type 3"}};
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    sql_type_name_trace(c.type);
    // The whole output is compared, so the name must be written without a newline or prefix.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.name);
  }
}

}  // namespace
