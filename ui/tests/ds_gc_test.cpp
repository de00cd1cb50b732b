// Graphic contexts and font sets as the display server receives them: the mask selects the
// array's elements (rows beyond a short array are not sent), a reply's attributes come back
// with their bits, font sets are made and read in one go.
#include <gtest/gtest.h>

#include "ui/ds_gc.h"
#include "ui/tests/ds_answers.h"

namespace {

using ds_pair::Answer;
using ds_pair::Attr;
using M = DsMessageType;
using A = DsAttr;

// Each test scripts the server's replies with Answer, runs a small program, then checks both the
// lines it printed and the requests it sent. Calls with a leading ! and plain assignments print no
// line, so Lines() is shorter than the program.
class Contexts : public ds_pair::DsAnswersTest {
 protected:
  void SetUp() override {
    DsAnswersTest::SetUp();
    ds_gc_install();
    builtin_install(text_test::kFeed, ds_pair::ArrayFeed);
    // The feed copies these values into an array when called with "1" and prints the array when
    // called without it. Row n of v becomes 100 + n, so a value in a request tells which row it
    // was taken from.
    ds_pair::FillValues() = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110};
  }
};

// v has one row for each mask bit from 0 to 10, while three ends at bit 2, so a higher bit points
// past its last row.
constexpr const char *kArrays =
    "symbol v LONG|ARRAY|EXTERN 11\nsymbol three LONG|ARRAY|EXTERN 3\nsymbol fs LONG|ARRAY|EXTERN 9\n"
    "symbol out LONG|ARRAY|EXTERN 9\n";

TEST_F(Contexts, TheMaskSelectsTheElements) {
  // Replies are used up in request order: the first get.gc receives the attributes, the second the
  // entry whose trailing true makes it fail.
  Answer({{M::GetObject, {Attr::Int(A::DsNgcMask, 2), Attr::Int(A::DsNgcBackground, 5), Attr::Int(A::DsNgcJoinStyle, 9)}},
          {M::GetObject, {}, true}});
  RunText(text_test::Program({{"!set.debug.cpu.opts", {"[v]", "1"}},
                              {"!set.debug.cpu.opts", {"[three]", "1"}},
                              {"create.gc", {"11", "130", "[v]"}},
                              {"create.gc", {"11", "1024", "[three]"}},
                              {"!change.gc", {"40", "5", "[three]"}},
                              {"get.gc", {"40", "@mask", "[v]"}},
                              {"!set.debug.cpu.opts", {"[v]"}},
                              {"=", {"@mask", "-1"}},
                              {"get.gc", {"40", "@mask", "[three]"}},
                              {"!set.debug.cpu.opts", {"[three]"}},
                              {"!destroy.gc", {"40"}}},
                             kArrays));
  const std::vector<std::string> &lines = text_test::Lines();
  ASSERT_EQ(lines.size(), 6u) << AllMessages();
  // 1030 = 1024 + 4 + 2: join style is row 10, background is row 2, and the 2 comes from the mask
  // value in the reply itself. Row 1 still reads 0 below, since no attribute came for it.
  EXPECT_EQ(lines[2], "1|1030") << "the bits of the attributes the reply holds";
  EXPECT_EQ(lines[3], "0,0,5,0,0,0,0,0,0,0,9");
  // The -1 and the fed 100,101,102 are markers: a failed reply returns 0 and must overwrite
  // neither the mask nor the array.
  EXPECT_EQ(lines[4], "0|-1");
  EXPECT_EQ(lines[5], "100,101,102");
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 6u);
  // 130 = 128 + 2 selects rows 7 and 1, hence 107 and 101. In the next request 1024 asks for row
  // 10 of a three-row array, so the mask is sent as given but no value follows it.
  EXPECT_EQ(got[0], "CreateObject process=P object=" + lines[0] +
                        " DsNobjectType=DsCgc DsNparent=11 DsNgcMask=130 DsNgcForeground=101 DsNgcFontSet=107");
  EXPECT_EQ(got[1], "CreateObject process=P object=" + lines[1] + " DsNobjectType=DsCgc DsNparent=11 DsNgcMask=1024");
  EXPECT_EQ(got[2], "ChangeObject process=P object=40 DsNgcMask=5 DsNgcFunction=100 DsNgcBackground=102");
  EXPECT_EQ(got[3].substr(0, 53), "GetObject process=P object=40 DsNgcMask=0 DsNgcFuncti");
  EXPECT_NE(got[3].find("DsNgcJoinStyle=110"), std::string::npos) << "the array's values are sent: " << got[3];
  EXPECT_EQ(got[5], "DestroyObject process=P object=40");
}

TEST_F(Contexts, FontsAreMadeReadAndMeasured) {
  // The 77 is the object the reply names, and load.font returns it as the new font's handle.
  Answer({{M::GetObject, {Attr::Int(A::DsNfsWeight, 7), Attr::Int(A::DsNfsMaWidth, 12)}, false, 77},
          {M::GetObject, {Attr::Int(A::DsNfsHeight, 14)}},
          {M::QueryObject, {Attr::Int(A::DsNwidth, 120), Attr::Int(A::DsNheight, 16)}}});
  // Replaces the values from SetUp and has to come before RunText, because the feed reads them
  // while the program runs. Weight (row 1) becomes 6 and slant (row 2) 7.
  ds_pair::FillValues() = {5, 6, 7, 8, 9, 10, 11, 12, 13};
  RunText(text_test::Program({{"!set.debug.cpu.opts", {"[fs]", "1"}},
                              {"!set.debug.cpu.opts", {"[out]", "1"}},
                              {"load.font", {"11", "7", "[fs]", "[out]"}},
                              {"!set.debug.cpu.opts", {"[out]"}},
                              {"query.font", {"0", "77", "[out]"}},
                              {"!set.debug.cpu.opts", {"[out]"}},
                              {"text.extends", {"0", "77", "\"some text\"", "@w", "@h"}},
                              {"get.typeface", {"1", "2"}},
                              {"=", {"@n", "5"}},
                              {"list.fonts", {"1", "2", "3", "@n"}},
                              {"!free.font", {"0", "77"}}},
                             kArrays));
  // [out] was fed nonzero values first, so its zeros show that a read clears the rows the reply
  // does not mention. The second read likewise drops the 7 and 12 of the first. list.fonts returns
  // -1 and resets @n from 5 to 0.
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"77", "0,7,0,0,0,0,0,0,12", "1", "0,0,0,14,0,0,0,0,0",
                                                          "1|120|16", "0", "-1|0"}))
      << AllMessages();
  std::vector<std::string> got = Requests();
  // load.font accounts for two requests, one to make the font and one to read it back.
  // get.typeface and list.fonts send nothing, so text.extends is directly followed by free.font.
  ASSERT_EQ(got.size(), 5u);
  // The typeface (row 0) is never sent, though its bit is in the mask.
  EXPECT_NE(got[0].find("DsNobjectType=DsCfontSet DsNparent=11 DsNfsWeight=6 DsNfsSlant=7"), std::string::npos) << got[0];
  EXPECT_EQ(got[0].find("DsNfsTypeface"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("GetObject"), std::string::npos);
  EXPECT_EQ(got[1].find("DsNfsTypeface"), std::string::npos) << got[1];
  EXPECT_EQ(got[3], "QueryObject process=P object=77 DsNstring=\"some text\"");
  EXPECT_EQ(got[4], "DestroyObject process=P object=77");
}

}  // namespace
