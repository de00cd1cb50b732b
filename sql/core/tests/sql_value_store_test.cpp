// Value stores: comparison, not-distinct equality, copies and casts, the sums of the grouping
// accumulators, text conversions and concatenation, arrays, and the trace output. NULL and
// ordering answers were checked against sqlite3 (NULL operands, 3 = 3.0, blobs, row values);
// the blank-padded string equality is that of CHAR columns, not sqlite3's.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_value_store.h"
#include "text/codeweave_binding.h"

namespace {

// Small builders turn a value into a store, so that the tables can hold operands and results as
// plain rows. Many tests then render the result through the trace and compare one string, which
// shows type, length, null state and content together. Two kinds of failure are kept apart: data
// that cannot be converted or added throws SQLException and must leave the target store as it was,
// while type pairs or operators outside the supported set stop the process and are checked in
// death tests. The trace mask, the data languages and the current converter are process-wide, so
// the code that changes them sets them to a known state afterwards.
SQLValueStore Int(int32_t v) {
  SQLValueStore s;
  s.SetInteger(v);
  return s;
}
SQLValueStore Real(double v) {
  SQLValueStore s;
  s.SetReal(v);
  return s;
}
SQLValueStore Str(const std::string &v) {
  SQLValueStore s;
  s.SetString(v.data(), uint32_t(v.size()));
  return s;
}
// The argument is a std::string because its size is the length used: a zero byte at the end
// survives only if the caller builds the string with an explicit count, as the row for 01 02 00
// does.
SQLValueStore Raw(const std::string &v) {
  SQLValueStore s;
  s.SetRaw(v.data(), uint32_t(v.size()));
  return s;
}
SQLValueStore Date(int32_t v) {
  SQLValueStore s;
  s.SetDate(v);
  return s;
}
SQLValueStore Days(int32_t v) {
  SQLValueStore s;
  s.SetIntervalDays(v);
  return s;
}
// Works on a copy and marks it null after its value was set, so the type remains. The value
// beneath must not matter: Null(Int(1)) and Null(Int(2)) are expected to be equal. An ARRAY does
// not become null this way.
SQLValueStore Null(SQLValueStore s) {
  s.SetNull();
  return s;
}
// The array must be sized before Element can be filled. Elements are copied with operator= and not
// with Assign, because Assign of a null keeps the type of its target and Assign of an undefined
// store stops the process.
SQLValueStore Arr(const std::vector<SQLValueStore> &elements) {
  SQLValueStore s;
  s.SetArray(uint32_t(elements.size()));
  for (size_t i = 0; i < elements.size(); ++i) s.Element(uint32_t(i)) = elements[i];
  return s;
}
SQLValueStore ML(const char *language, const std::string &text) {
  SQLValueStore s;
  s.SetMLString(language, text.data(), uint32_t(text.size()));
  return s;
}

std::string Text(const SQLValueStore &s) { return std::string(s.GetData(), s.GetLength()); }

// The mask changes only through Refresh, so it is called both after setting the resource and after
// clearing it. Tracing is off again on return, which the last check of the Log test relies on.
// Google Test allows one standard error capture at a time, so this must not be called inside
// another one.
std::string Logged(const SQLValueStore &s) {
  sql_trace_set_resources(1, 0);
  SQLTrace::Refresh();
  testing::internal::CaptureStderr();
  s.Log();
  std::string out = testing::internal::GetCapturedStderr();
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
  return out;
}

class ValueStoreTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The environment variable is set first so that it
  // is in place when CodeweaveInitialize runs.
  static void SetUpTestSuite() {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    CodeweaveInitialize();
    codeweave.TssSetUtftModeHandler([] { return 0; });
  }
};

constexpr SQLLogicValue F = SQL_FALSE, T = SQL_TRUE, U = SQL_UNKNOWN;

// Strings compare as if padded with blanks, so 'ab' equals 'ab  ', but RAW values do not: 01 02
// sorts before 01 02 00, and bytes are unsigned. INTEGER and REAL may be mixed. A null operand
// makes all six answers unknown, even against another null.
TEST_F(ValueStoreTest, Compare) {
  // For arrays the four ordering operators answer like equality: [1, 2] against itself is true for
  // less and for greater, and [1, null] against [2, 2] is false for less although 1 < 2. In that
  // row the unequal first elements settle the answer, so the null does not make it unknown. Arrays
  // of different length give unknown.
  struct Case {
    const char *what;
    SQLValueStore a, b;
    SQLLogicValue eq, ne, lt, gt, le, ge;
  } cases[] = {
      {"null INTEGER, 1", Null(Int(1)), Int(1), U, U, U, U, U, U},
      {"1, null REAL", Int(1), Null(Real(1)), U, U, U, U, U, U},
      {"null STRING, null STRING", Null(Str("a")), Null(Str("a")), U, U, U, U, U, U},
      {"'ab', 'ab  '", Str("ab"), Str("ab  "), T, F, F, F, T, T},
      {"'ab', 'ac'", Str("ab"), Str("ac"), F, T, T, F, T, F},
      {"'', '  '", Str(""), Str("  "), T, F, F, F, T, T},
      {"RAW 01 02, 01 02 00", Raw("\1\2"), Raw(std::string("\1\2\0", 3)), F, T, T, F, T, F},
      {"RAW 02, 01 02", Raw("\2"), Raw("\1\2"), F, T, F, T, F, T},
      {"RAW ff, 01 (unsigned)", Raw("\xff"), Raw("\1"), F, T, F, T, F, T},
      {"3, 3.0", Int(3), Real(3.0), T, F, F, F, T, T},
      {"2.5, 3", Real(2.5), Int(3), F, T, T, F, T, F},
      {"-1, 1", Int(-1), Int(1), F, T, T, F, T, F},
      {"DATE 100, 101", Date(100), Date(101), F, T, T, F, T, F},
      {"[1, null], [1, 2]", Arr({Int(1), Null(Int(0))}), Arr({Int(1), Int(2)}), U, U, U, U, U, U},
      {"[1, 2], [1, 2]", Arr({Int(1), Int(2)}), Arr({Int(1), Int(2)}), T, F, T, T, T, T},
      {"[1, null], [2, 2]", Arr({Int(1), Null(Int(0))}), Arr({Int(2), Int(2)}), F, T, F, F, F, F},
      {"[], []", Arr({}), Arr({}), T, F, T, T, T, T},
      {"[1, 2], [1]", Arr({Int(1), Int(2)}), Arr({Int(1)}), U, U, U, U, U, U},
  };
  for (const Case &c : cases) {
    // The position in this array is the operator code, so the order must stay equal, not equal,
    // less, greater, less or equal, greater or equal.
    SQLLogicValue want[] = {c.eq, c.ne, c.lt, c.gt, c.le, c.ge};
    for (int op = 0; op <= 5; ++op) EXPECT_EQ(SQLValueStore::Compare(c.a, c.b, op), want[op]) << c.what << " op " << op;
  }
}

// The codes in the messages are those of the operand types: 1 for INTEGER, 2 for STRING, 512 for
// ML_STRING. Two ML strings cannot be compared here even when they are alike, though IsEqual
// accepts them. Operator 6 is the first one past the valid range.
TEST_F(ValueStoreTest, CompareStopsOnTypesNoTreeBuilds) {
  EXPECT_DEATH(SQLValueStore::Compare(Int(1), Str("1"), SQL_EQUAL), "Unexpected types 1 and 2");
  EXPECT_DEATH(SQLValueStore::Compare(Int(1), Int(1), 6), "Unexpected compOper 6");
  EXPECT_DEATH(SQLValueStore::Compare(ML("eng", "a"), ML("eng", "a"), SQL_EQUAL), "Unexpected type 512");
}

// This equality has only two answers: two nulls are equal and a null never equals a value, where
// Compare would say unknown. The same holds inside arrays. For ML strings the language counts as
// well as the blank-padded text.
TEST_F(ValueStoreTest, IsEqual) {
  struct Case {
    const char *what;
    SQLValueStore a, b;
    bool equal;
  } cases[] = {
      {"two nulls", Null(Int(1)), Null(Int(2)), true},
      {"null and 1", Null(Int(1)), Int(1), false},
      {"1 and null", Int(1), Null(Int(1)), false},
      {"'ab' and 'ab '", Str("ab"), Str("ab "), true},
      {"ML eng 'a' and eng 'a  '", ML("eng", "a"), ML("eng", "a  "), true},
      {"ML eng 'a' and deu 'a'", ML("eng", "a"), ML("deu", "a"), false},
      {"[null, 1] and [null, 1]", Arr({Null(Int(0)), Int(1)}), Arr({Null(Int(5)), Int(1)}), true},
      {"[1] and [2]", Arr({Int(1)}), Arr({Int(2)}), false},
      {"[] and []", Arr({}), Arr({}), true},
  };
  for (const Case &c : cases) EXPECT_EQ(c.a.IsEqual(c.b), c.equal) << c.what;
}

TEST_F(ValueStoreTest, CopyAndCast) {
  // With three languages configured, casting one STRING to ML_STRING yields an ARRAY of three
  // elements, all tagged "und" and not with the configured names.
  al_parse_data_langs("eng:b\ndeu:a\nfra:a\n");
  SQLValueStore s;
  s.CopyAndCast(Str("a"), SQL_ML_STRING);
  ASSERT_EQ(s.GetType(), SQL_ARRAY);
  ASSERT_EQ(s.GetLength(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.Element(i).GetType(), SQL_ML_STRING);
    EXPECT_STREQ(s.Element(i).GetLanguage(), "und");
    EXPECT_EQ(Text(s.Element(i)), "a");
  }
  // The language list is process-wide; without the reset later casts to ML_STRING would still see
  // three entries.
  al_data_langs_reset_for_test();

  s.CopyAndCast(Int(7), SQL_REAL);
  EXPECT_EQ(s.GetType(), SQL_REAL);
  EXPECT_FALSE(s.IsNull());
  EXPECT_EQ(s.GetReal(), 7.0);

  // A null is cast too: the result is null but has the target type, not the INTEGER of its source.
  s.CopyAndCast(Null(Int(7)), SQL_REAL);
  EXPECT_EQ(s.GetType(), SQL_REAL);
  EXPECT_TRUE(s.IsNull());

  // The cast goes element by element, so the store itself stays an ARRAY and only its elements
  // become REAL.
  s.CopyAndCast(Arr({Int(1), Null(Int(2))}), SQL_REAL);
  ASSERT_EQ(s.GetType(), SQL_ARRAY);
  EXPECT_EQ(s.Element(0).GetReal(), 1.0);
  EXPECT_TRUE(s.Element(1).IsNull());

  s.CopyAndCast(Str("x"), SQL_STRING);
  EXPECT_EQ(Text(s), "x");
}

// In the second row the 1 could be cast and only the "a" after it fails, yet the store must still
// hold its old string. The message names the type of the failing element, STRING, and not ARRAY.
TEST_F(ValueStoreTest, CopyAndCastWithoutRuleThrowsAndKeepsTheStore) {
  struct Case {
    SQLValueStore source;
    int32_t target;
    const char *message;
  } cases[] = {
      {Real(2.5), SQL_INTEGER, "SQLValueStore::CopyAndCast: Cannot cast type REAL to type INTEGER"},
      {Arr({Int(1), Str("a")}), SQL_REAL, "SQLValueStore::CopyAndCast: Cannot cast type STRING to type REAL"},
  };
  for (const Case &c : cases) {
    SQLValueStore s = Str("old");
    try {
      s.CopyAndCast(c.source, c.target);
      ADD_FAILURE() << c.message;
    } catch (const SQLException &e) {
      EXPECT_STREQ(e.SqlState(), "QP000");
      EXPECT_EQ(e.Native(), 215);
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(s.GetType(), SQL_STRING);
    EXPECT_EQ(Text(s), "old");
  }
}

// Assigning a null only marks the target: its type and bytes stay. Any other source replaces type
// and content and clears the null mark.
TEST_F(ValueStoreTest, Assign) {
  SQLValueStore s = Str("old");
  s.Assign(Null(Int(5)));
  EXPECT_TRUE(s.IsNull());
  EXPECT_EQ(s.GetType(), SQL_STRING);
  EXPECT_EQ(Text(s), "old");

  s.Assign(Arr({ML("eng", "ab"), Null(Int(1))}));
  ASSERT_EQ(s.GetType(), SQL_ARRAY);
  EXPECT_FALSE(s.IsNull());
  EXPECT_STREQ(s.Element(0).GetLanguage(), "eng");
  EXPECT_TRUE(s.Element(1).IsNull());

  s.Assign(s.Element(0));  // an element of the store itself
  EXPECT_EQ(Logged(s), "MLStr(2):[eng]'ab'");
  // The source is itself an array inside the target, so its contents must survive the replacement
  // of the array that holds it. The next two steps ask the same of Concatenate, with both operands
  // inside the target, and of CopyAndCast.
  s = Arr({Arr({Int(1), Int(2)}), Int(3)});
  s.Assign(s.Element(0));
  EXPECT_EQ(Logged(s), "Arr:[0:Int:1,1:Int:2]");
  s = Arr({Str("x"), Str("y")});
  s.Concatenate(s.Element(0), s.Element(1));
  EXPECT_EQ(Logged(s), "Str(2):'xy'");
  s = Arr({Str("x")});
  s.CopyAndCast(s.Element(0), SQL_STRING);
  EXPECT_EQ(Logged(s), "Str(1):'x'");

  // A store that was never set has type 0, which Assign refuses by stopping the process.
  SQLValueStore undefined;
  EXPECT_DEATH(s.Assign(undefined), "Unexpected type 0");
}

TEST_F(ValueStoreTest, Add) {
  auto timestamp = [](int64_t v) {
    SQLValueStore s;
    s.SetTimestamp(v);
    return s;
  };
  auto seconds = [](int64_t v) {
    SQLValueStore s;
    s.SetIntervalSeconds(v);
    return s;
  };
  // Day 1 is 0001/01/01, so day 105 is 15 days past the 90 of January to March, which gives
  // 0001/04/15. Operands may come in either order, a REAL on either side makes the sum REAL, and
  // seconds are added in 64 bits: 2^32 + 1 gives 4294967297.
  struct Case {
    const char *what;
    SQLValueStore a, b;
    std::string logged;
  } cases[] = {
      {"DATE 100 + DAYS 5", Date(100), Days(5), "Date:105<0001/04/15>"},
      {"DAYS 5 + DATE 100", Days(5), Date(100), "Date:105<0001/04/15>"},
      {"DAYS 5 + DAYS -7", Days(5), Days(-7), "IntDays:-2"},
      {"INTEGER 2 + 3", Int(2), Int(3), "Int:5"},
      {"INTEGER -2147483648 + -0", Int(INT_MIN), Int(0), "Int:-2147483648"},
      {"INTEGER 1 + REAL 0.5", Int(1), Real(0.5), "Real:1.500000"},
      {"REAL 0.5 + INTEGER 2", Real(0.5), Int(2), "Real:2.500000"},
      {"TIMESTAMP 60 + SECONDS 1", timestamp(60), seconds(1), "Time:61<1970/01/01 00:01:01>"},
      {"SECONDS 1 + TIMESTAMP 60", seconds(1), timestamp(60), "Time:61<1970/01/01 00:01:01>"},
      {"SECONDS 2^32 + SECONDS 1", seconds(int64_t(1) << 32), seconds(1), "IntSecs:4294967297"},
      {"null + 1", Null(Int(1)), Int(1), "NULL"},
      {"1 + null", Int(1), Null(Int(1)), "NULL"},
  };
  for (const Case &c : cases) {
    SQLValueStore result;
    SQLValueStoreAdd(result, c.a, c.b);
    EXPECT_EQ(Logged(result), c.logged) << c.what;
  }
}

// One step past each end of the 32-bit range must throw instead of wrapping. The 40 set beforehand
// shows that the target is written only after the sum is known to fit.
TEST_F(ValueStoreTest, IntegerSumOutside32BitsThrows) {
  for (auto [a, b] : {std::pair{INT_MAX, 1}, std::pair{INT_MIN, -1}}) {
    SQLValueStore sum = Int(40);
    try {
      SQLValueStoreAdd(sum, Int(a), Int(b));
      ADD_FAILURE() << a << " + " << b;
    } catch (const SQLException &e) {
      EXPECT_STREQ(e.SqlState(), "22003");
      EXPECT_EQ(e.Native(), 205);
    }
    EXPECT_EQ(sum.GetType(), SQL_INTEGER);
    EXPECT_EQ(sum.GetInteger(), 40);
  }
}

// The message names the operand that does not fit: the STRING on the left in the first call, the
// DATE on the right in the second. A DATE adds only with an interval in days.
TEST_F(ValueStoreTest, AddStopsOnTypesNoTreeBuilds) {
  EXPECT_DEATH(SQLValueStoreAdd(*new SQLValueStore, Str("a"), Int(1)), "Unexpected type 2");
  EXPECT_DEATH(SQLValueStoreAdd(*new SQLValueStore, Int(1), Date(1)), "Unexpected type 8");
}

TEST_F(ValueStoreTest, SetStringFromNative) {
  // The maximum applies after trailing blanks are dropped: "abc  " has five bytes and fits in 3,
  // while "ab c" does not, since its blank is inside the text. A byte that converts only to a
  // replacement character is a failure too.
  struct Case {
    std::string native;
    const char *character_set;
    uint32_t maximum;
    const char *text;     // the result, or
    const char *message;  // the failure
  } cases[] = {
      {"abc  ", "ISO88591", 3, "abc", nullptr},
      {"abc", "ISO88591", 10, "abc", nullptr},
      {"", "ISO88591", 0, "", nullptr},
      {"abcd", "ISO88591", 3, nullptr, "Conversion to TSS failed; Buffer overflow"},
      {"ab c", "ISO88591", 3, nullptr, "Conversion to TSS failed; Buffer overflow"},
      {"\x9B", "SHIFTJIS", 10, nullptr, "Conversion to TSS failed; Illegal sequence"},  // a lead byte alone
      {"a\x9B", "SHIFTJIS", 10, nullptr, "Conversion to TSS failed; Illegal sequence"},
      {"\x9B", "ISO88591", 10, nullptr, "Conversion to TSS failed; Replacement character used"},
  };
  for (const Case &c : cases) {
    SQLValueStore s = Int(9);
    // The conversion reads the process-wide current converter, so it has to be chosen before each
    // call.
    codeweave.TssSetCurrentConverterIndex(codeweave.TssFindConverter(c.character_set));
    try {
      s.SetStringFromNative(c.native.data(), uint32_t(c.native.size()), c.maximum);
      ASSERT_NE(c.text, nullptr) << c.native;
      EXPECT_EQ(s.GetType(), SQL_STRING);
      EXPECT_EQ(Text(s), c.text);
      // The terminator lies just past the length and is not counted in it.
      EXPECT_EQ(s.GetData()[s.GetLength()], '\0');
    } catch (const SQLException &e) {
      ASSERT_NE(c.message, nullptr) << c.native;
      EXPECT_STREQ(e.SqlState(), "22001");
      EXPECT_EQ(e.Native(), 205);
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(s.GetType(), SQL_INTEGER) << "the store as it was";
      EXPECT_EQ(s.GetInteger(), 9);
    }
  }
  codeweave.TssSetCurrentConverterIndex(codeweave.TssFindConverter("ISO88591"));
}

TEST_F(ValueStoreTest, SetStringFromUtf16Bytes) {
  SQLValueStore s;
  // Eight bytes make four units, low byte first: a, b, zero, c. The text ends at the zero unit, so
  // the c is left out.
  s.SetStringFromUtf16Bytes("a\0b\0\0\0c\0", 8);
  EXPECT_EQ(Text(s), "ab");
}

// A null on either side makes the result null, even when the operand types differ. The target may
// also be the left operand, which must be read before it is overwritten.
TEST_F(ValueStoreTest, Concatenate) {
  struct Case {
    const char *what;
    SQLValueStore left, right;
    std::string logged;
  } cases[] = {
      {"STRING, null RAW", Str("ab"), Null(Raw("x")), "NULL"},
      {"null STRING, STRING", Null(Str("ab")), Str("c"), "NULL"},
      {"STRING, STRING", Str("ab"), Str("cd"), "Str(4):'abcd'"},
      {"RAW, RAW", Raw("\1"), Raw("\2\3"), "Raw:010203"},
  };
  for (const Case &c : cases) {
    SQLValueStore s;
    s.Concatenate(c.left, c.right);
    EXPECT_EQ(Logged(s), c.logged) << c.what;
  }
  SQLValueStore s = Str("ab");
  s.Concatenate(s, Str("c"));
  EXPECT_EQ(Text(s), "abc");
}

// A STRING buffer holds the length plus a terminator, so three characters need 4, and it never
// shrinks for a shorter string. RAW has no terminator: two bytes need 2. Appending to an ML string
// adds the appended count to the capacity even when there is room: 6 + 3 gives 9, then 9 + 1 gives
// 10.
TEST_F(ValueStoreTest, BuffersGrowExactlyAndAreKept) {
  struct Case {
    const char *what;
    std::function<void(SQLValueStore &)> set;
    std::string logged;
    uint32_t capacity;
  } cases[] = {
      {"SetString 3", [](SQLValueStore &s) { s.SetString("abc", 3); }, "Str(3):'abc'", 4},
      {"then SetString 1", [](SQLValueStore &s) { s.SetString("x", 1); }, "Str(1):'x'", 4},
      {"AppendBlanks 4", [](SQLValueStore &s) { s.AppendBlanks(4); }, "Str(5):'x    '", 6},
      {"TrimTrailingBlanks", [](SQLValueStore &s) { s.TrimTrailingBlanks(); }, "Str(1):'x'", 6},
      {"AppendBytes", [](SQLValueStore &s) { s.AppendBytes("yz", 2); }, "Str(3):'xyz'", 6},
      {"SetFilled", [](SQLValueStore &s) { s.SetFilled('-', 2); }, "Str(2):'--'", 6},
      {"ToUpper", [](SQLValueStore &s) { s.SetString("ab", 2), s.ToUpper(); }, "Str(2):'AB'", 6},
      {"ToLower", [](SQLValueStore &s) { s.ToLower(); }, "Str(2):'ab'", 6},
      {"SetMLFilled keeps the buffer", [](SQLValueStore &s) { s.SetMLFilled('q', 1); }, "MLStr(1):[und]'q'", 6},
      {"AppendBlanksML", [](SQLValueStore &s) { s.AppendBlanksML(3); }, "MLStr(4):[und]'q   '", 9},
      {"AppendBytes to ML", [](SQLValueStore &s) { s.AppendBytes("r", 1); }, "MLStr(5):[und]'q   r'", 10},
      {"SetRaw 0 frees", [](SQLValueStore &s) { s.SetRaw("", 0); }, "Raw:", 0},
      {"SetRawZeros", [](SQLValueStore &s) { s.SetRawZeros(2); }, "Raw:0000", 2},
      {"AppendZeros", [](SQLValueStore &s) { s.AppendZeros(1); }, "Raw:000000", 3},
      {"SetInteger frees", [](SQLValueStore &s) { s.SetInteger(1); }, "Int:1", 0},
  };
  // One store passes through all rows, so each row starts from the content and capacity left by
  // the one before, and the order of the rows matters.
  SQLValueStore s;
  for (const Case &c : cases) {
    c.set(s);
    EXPECT_EQ(Logged(s), c.logged) << c.what;
    EXPECT_EQ(s.GetCapacity(), c.capacity) << c.what;
  }
}

TEST_F(ValueStoreTest, Arrays) {
  SQLValueStore s;
  s.SetArray(5);
  for (uint32_t i = 0; i < 5; ++i) s.Element(i).SetInteger(int32_t(i) + 10);
  s.SetNull();
  EXPECT_FALSE(s.IsNull()) << "an ARRAY is never null";
  // Shrinking keeps the allocation of 5 and the first two elements. Asking for 6 exceeds it, and
  // then all elements start undefined; nothing is carried over.
  s.SetArray(2);
  EXPECT_EQ(s.GetCapacity(), 5u);
  EXPECT_EQ(Logged(s), "Arr:[0:Int:10,1:Int:11]");
  s.SetArray(6);
  EXPECT_EQ(Logged(s), "Arr:[0:<Undefined>,1:<Undefined>,2:<Undefined>,3:<Undefined>,4:<Undefined>,5:<Undefined>]");
}

// The accepted bytes run from 0x20 to 0x7f; 0x1f and 0x80 lie just outside.
TEST_F(ValueStoreTest, IsPrintable) {
  EXPECT_TRUE(Str(" ~\x7f").IsPrintable());
  EXPECT_FALSE(Str("a\x1f").IsPrintable());
  EXPECT_FALSE(Str("\x80").IsPrintable());
}

TEST_F(ValueStoreTest, Log) {
  SQLValueStore ts;
  // One day plus 3661 seconds, which are one hour, one minute and one second.
  ts.SetTimestamp(86400 + 3661);
  SQLValueStore undefined;
  struct Case {
    SQLValueStore s;
    const char *logged;
  } cases[] = {
      {Arr({ML("eng", "ab"), ML("und", "cd")}), "Arr:[0:MLStr(2):[eng]'ab',1:MLStr(2):[und]'cd']"},
      {Arr({Null(Int(1)), Int(2)}), "Arr:[0:NULL,1:Int:2]"},
      // Python: date.fromordinal(1), (719163), (3652059).
      {Date(1), "Date:1<0001/01/01>"},
      {Date(719163), "Date:719163<1970/01/01>"},
      {Date(3652059), "Date:3652059<9999/12/31>"},
      {Date(3652060), "Date:3652060<Invalid>"},
      {Date(0), "Date:0<Invalid>"},
      {ts, "Time:90061<1970/01/02 01:01:01>"},
      {Int(-5), "Int:-5"},
      {Real(0.25), "Real:0.250000"},
      {Str("a b"), "Str(3):'a b'"},
      {Raw("\x0a\xff"), "Raw:0AFF"},
      {Null(Str("x")), "NULL"},
      {undefined, "<Undefined>"},
  };
  for (const Case &c : cases) EXPECT_EQ(Logged(c.s), c.logged);
  // Captured directly, because Logged would switch tracing on.
  testing::internal::CaptureStderr();
  Int(1).Log();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing while no trace flag is set";
}

}  // namespace
