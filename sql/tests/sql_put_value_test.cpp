// The conversion of one engine value into the 4GL's external form of a type code (sql_put_value):
// one table of value, code and size to bytes or SQLSTATE; arrays one element after the other; the
// language byte of multi-language texts; the one buffer kept for the process.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "base/al_datalang.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_value_store.h"
#include "sql/sql_classic.h"

namespace {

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
SQLValueStore Str(const std::string &t) {
  SQLValueStore s;
  s.SetString(t.data(), uint32_t(t.size()));
  return s;
}
SQLValueStore Raw(const std::string &t) {
  SQLValueStore s;
  s.SetRaw(t.data(), uint32_t(t.size()));
  return s;
}
SQLValueStore Ml(const char *language, const std::string &t) {
  SQLValueStore s;
  s.SetMLString(language, t.data(), uint32_t(t.size()));
  return s;
}
SQLValueStore Null(int32_t type) {
  SQLValueStore s;
  s.SetType(type);
  s.SetNull();
  return s;
}
SQLValueStore Array(std::vector<SQLValueStore> elements) {
  SQLValueStore s;
  s.SetArray(uint32_t(elements.size()));
  for (size_t i = 0; i < elements.size(); ++i) s.Element(uint32_t(i)).Assign(elements[i]);
  return s;
}

std::string Be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Double(double d) { return std::string(reinterpret_cast<const char *>(&d), 8); }
std::string Float(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return Be32(bits);
}

// The bytes of a conversion, or "!" and the SQLSTATE with its text.
std::string Put(int code, int32_t size, int32_t depth, const SQLValueStore &v) {
  try {
    int32_t length = -1;
    const void *out = sql_put_value(code, size, depth, v, &length);
    return std::string(static_cast<const char *>(out), size_t(length));
  } catch (const SQLException &e) {
    return std::string("!") + e.SqlState() + " " + std::to_string(e.Native()) + " " + e.Message().c_str();
  }
}

TEST(PutValue, ConversionsAsOneTable) {
  al_parse_data_langs("eng:b\ndeu:a\nfra:a\n");
  const std::string range = "!22003 205 Out of range", right = "!22001 205 Out of range";
  struct Case {
    const char *what;
    int code;
    int32_t size;
    SQLValueStore value;
    std::string expected;
  } cases[] = {
      {"byte", 1, 1, Int(255), "\xff"},
      {"byte above", 1, 1, Int(300), range},
      {"byte below", 11, 1, Int(-1), range},
      {"short", 2, 2, Int(-32768), std::string("\x80\x00", 2)},
      {"short below", 2, 2, Int(-32769), range},
      {"short above", 2, 2, Int(32768), range},
      {"long", 3, 4, Int(-2), Be32(0xfffffffe)},
      {"date", 7, 4, Int(738000), Be32(738000)},
      {"long from real", 3, 4, Real(12.0), Be32(12)},
      {"float", 4, 4, Real(1.5), Float(1.5f)},
      {"float from long", 4, 4, Int(3), Float(3.0f)},
      {"float at the limit", 4, 4, Real(-9.999999999999e31), Float(float(-9.999999999999e31))},
      {"float beyond", 4, 4, Real(1e32), range},
      {"double", 5, 8, Real(-2.25), Double(-2.25)},
      {"double from long", 5, 8, Int(7), Double(7.0)},
      {"text padded", 6, 5, Str("ab"), "ab   "},
      {"text trailing blanks", 6, 3, Str("abc  "), "abc"},
      {"text too long", 6, 3, Str("abcd"), right},
      {"text of no size", 6, -1, Str("abc  x "), "abc  x "},
      {"null text of no size", 6, -1, Null(SQL_STRING), ""},
      {"multibyte text", 14, 4, Str("xy"), "xy  "},
      {"raw", 15, 3, Raw("\x01\x02\x03"), "\x01\x02\x03"},
      {"raw shorter", 15, 3, Raw("\x01"), "!22026 205 Out of range"},
      {"raw longer", 15, 2, Raw("\x01\x02\x03"), right},
      {"raw of any size", 15, 0, Raw("\x01\x02"), "\x01\x02"},
      {"null long", 3, 4, Null(SQL_INTEGER), std::string(4, '\0')},
      {"null byte", 1, 1, Null(SQL_INTEGER), std::string(1, '\0')},
      {"null double", 5, 8, Null(SQL_REAL), Double(0.0)},
      {"null text", 6, 4, Null(SQL_STRING), "    "},
      {"null raw", 15, 3, Null(SQL_RAW), std::string(3, '\0')},
      {"ml text", 17, 4, Ml("deu", "ab"), std::string("ab  ") + char(0x40 | 1)},
      {"ml und", 17, 2, Ml("und", "ab"), std::string("ab") + char(0x7f)},
      {"ml blank code", 17, 2, Ml("   ", "ab"), std::string("ab") + char(0xc0)},
      {"ml null", 17, 2, Null(SQL_ML_STRING), std::string("  ") + char(0x7f)},
      {"ml unknown language", 17, 2, Ml("xyz", "ab"), "!23000 205 MLV constraint: lang xyz not available"},
      {"ml too long", 17, 1, Ml("eng", "ab"), right},
      {"combined column", 13, 8, Int(1), ""},
      {"no form", 16, 8, Str("abc"), ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Put(c.code, c.size, 1, c.value), c.expected) << c.what;
  al_data_langs_reset_for_test();
}

// An array value: its depth elements one after the other; a missing element is a NULL; the
// language byte of a blank code is the element's position.
TEST(PutValue, ArraysElementAfterElement) {
  EXPECT_EQ(Put(3, 4, 3, Array({Int(1), Int(2), Int(3)})), Be32(1) + Be32(2) + Be32(3));
  EXPECT_EQ(Put(6, 2, 3, Array({Str("a"), Str("bc")})), "a bc  ");
  EXPECT_EQ(Put(17, 1, 3, Array({Ml("   ", "a"), Ml("   ", "b"), Ml("   ", "c")})),
            std::string("a") + char(0xc0) + "b" + char(0xc1) + "c" + char(0xc2));
  EXPECT_EQ(Put(2, 2, 2, Array({Int(1), Int(40000)})), "!22003 205 Out of range");
  // A long value grows the one buffer; the contents assembled so far stay.
  std::vector<SQLValueStore> many;
  for (int i = 0; i < 100; ++i) many.push_back(Str(std::string(1, char('a' + i % 26))));
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += std::string(1, char('a' + i % 26)) + std::string(99, ' ');
  EXPECT_EQ(Put(6, 100, 100, Array(many)), expected);
  // A value after it is written over its bytes: its own length, nothing of the long one.
  EXPECT_EQ(Put(6, 3, 1, Str("xy")), "xy ");
  EXPECT_EQ(Put(15, 0, 1, Raw("")), "");
  EXPECT_EQ(Put(3, 4, 2, Array({Int(5)})), Be32(5) + Be32(0));
}

}  // namespace
