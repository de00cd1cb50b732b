// Typed XML values: the date and time texts against Python's datetime, xmlnodetosymbol over the
// database type codes (numbers, texts, dates, Base64, arrays given as e0, e2), and the texts of
// values written back.
#include <cstdlib>
#include <string>

#include "builtins/tests/xml_fixture.h"

namespace {

using xml_test::XmlTest;

TEST_F(XmlTest, TimeTextsAgreeWithPythonDatetime) {
  struct Case {
    const char *text;
    int type;
    const char *python;  // an expression of the expected number
  };
  // An offset is taken off to reach UTC: 03:04:05+01:00 is 02:04:05. Dates are day numbers with
  // 0001-01-01 as 1, and times are seconds since midnight, so 10:30 is 37800. A time is not
  // wrapped at the day's end: 23:00:00-02:00 stays 25 hours. An impossible date or an empty text
  // gives 0.
  const Case cases[] = {
      {"2020-01-02T03:04:05+01:00", XT_DATETIME, "dt(2020,1,2,2,4,5)"},
      {"2020-01-02T03:04:05-01:00", XT_DATETIME, "dt(2020,1,2,4,4,5)"},
      {"2020-01-02T03:04:05", XT_DATETIME_TZ, "dt(2020,1,2,3,4,5)"},
      {"1999-12-31T23:59:59+05:30", XT_DATETIME, "dt(1999,12,31,18,29,59)"},
      {"2020-02-30T00:00:00", XT_DATETIME, "0"},
      {"2020-1-2", XT_DATE, "date(2020,1,2).toordinal()"},
      {"0001-01-01", XT_DATE, "1"},
      {"9999-12-31", XT_DATE, "date(9999,12,31).toordinal()"},
      {"10:30", XT_TIME, "37800"},
      {"23:00:00+02:00", XT_TIME_TZ, "21*3600"},
      {"23:00:00-02:00", XT_TIME_TZ, "25*3600"},
      {"", XT_TIME, "0"},
  };
  std::string script =
      "from datetime import datetime, date, timezone\n"
      "def dt(*a): return int(datetime(*a, tzinfo=timezone.utc).timestamp())\n";
  // Results and print lines are added in the same order, one line per case, so a single Python run
  // and one text comparison cover the whole table.
  std::string got;
  for (const Case &c : cases) {
    script += std::string("print(") + c.python + ")\n";
    got += std::to_string(xml_read_time_text(c.text, c.type)) + "\n";
  }
  ntv_test::WriteFile(dir_.file("t.py"), script);
  ASSERT_EQ(std::system(("python3 '" + dir_.file("t.py") + "' > '" + dir_.file("want") + "'").c_str()), 0);
  EXPECT_EQ(got, xml_test::ReadFile(dir_.file("want")));
  // Texts far longer than a date or time, here 130 digits and 40 colons, also give 0.
  EXPECT_EQ(xml_read_time_text(std::string(130, '1').c_str(), XT_DATE), 0);
  EXPECT_EQ(xml_read_time_text(std::string(40, ':').c_str(), XT_TIME), 0);
}

TEST_F(XmlTest, NodeToSymbolByDatabaseType) {
  auto lines = Lines(R"(
      s STRING|FIXED 6
      d DOUBLE
      arr LONG|ARRAY 3
      sarr STRING|ARRAY 4 3
      l LONG
      t LONG
      u LONG
      dn LONG
  )", R"(
    a = xmlreadfromstring("<v><e1>5</e1></v>", a)
    r0 = xmlnodetosymbol(arr, a, 3)
    x = xmlreadfromstring("<v>-42</v>", x)
    r1 = xmlnodetosymbol(l, x, 3)
    y = xmlreadfromstring("<v>2.75</v>", y)
    r2 = xmlnodetosymbol(d, y, 5)
    r3 = xmlnodetosymbol(t, y, 3)
    z = xmlreadfromstring("<v>ab</v>", z)
    r4 = xmlnodetosymbol(s, z, 6)
    rec(r1, l, r2, d, r3, s)
    w = xmlreadfromstring("<v>2020-01-02T03:04:05+01:00</v>", w)
    r5 = xmlnodetosymbol(u, w, 8)
    q = xmlreadfromstring("<v>2020-1-2</v>", q)
    r6 = xmlnodetosymbol(dn, q, 7)
    b = xmlreadfromstring("<v>QUJD</v>", b)
    r7 = xmlnodetosymbol(s, b, 15)
    rec(r5, u, r6, dn, r7, s)
    a = xmlreadfromstring("<v><e0>1</e0><e2>3</e2></v>", a)
    r8 = xmlnodetosymbol(arr, a, 3)
    rec(r8, arr)
    a = xmlreadfromstring("<v><e3>1</e3></v>", a)
    r9 = xmlnodetosymbol(arr, a, 3)
    sa = xmlreadfromstring("<v><e1>xyzw</e1></v>", sa)
    r10 = xmlnodetosymbol(sarr, sa, 6)
    rec(r9, r10, sarr)
    r11 = xmlnodetosymbol(l, 0, 3)
    rec(r11)
  )");
  ASSERT_EQ(lines.size(), 5u) << AllMessages();
  // The text "ab" is padded with blanks to the 6 characters of the FIXED variable. Reading 2.75 as
  // a long also returns 0; the value stored in t is not recorded.
  EXPECT_EQ(lines[0], "0|-42|0|2.75|0|ab    ");
  // The offset is applied here too: 1577930645 is 02:04:05 UTC on 2 January 2020, and 737426 is
  // the day number of that date.
  EXPECT_EQ(lines[1], "0|1577930645|0|737426|0|ABC   ");
  // Element names count from e0. The 5 was stored by the first call, through e1, and this document
  // names only e0 and e2, so it stays.
  EXPECT_EQ(lines[2], "0|[1,5,3]");  // element 1 as before
  // An array of 3 ends at e2, so e3 gives -1. For the string array only the result 0 is fixed, not
  // the printed contents.
  EXPECT_EQ(lines[3].substr(0, 5), "-1|0|");
  EXPECT_EQ(lines[4], "-1");
}

}  // namespace
