// Graphic parts as the display server receives them and as the programs read them back: the
// stacking reference of a new part, point arrays of any length (16-bit inside the shell), the
// geometry of a reply, the walk over the stacking order, finding parts and what a reply error
// leaves untouched.
#include <gtest/gtest.h>

#include "ui/ds_gparts.h"
#include "ui/tests/ds_answers.h"

namespace {

using ds_pair::Answer;
using ds_pair::Attr;
using M = DsMessageType;
using A = DsAttr;

class GraphicParts : public ds_pair::DsAnswersTest {
 protected:
  void SetUp() override {
    DsAnswersTest::SetUp();
    ds_gparts_install();
    builtin_install(text_test::kFeed, ds_pair::ArrayFeed);
    // The list is reached through a shared reference, so it is emptied here to keep one test's
    // values from reaching the next; tests that feed arrays set their own.
    ds_pair::FillValues().clear();
  }
};

// Arrays of points: the extents innermost first (two columns, then the rows).
constexpr const char *kArrays =
    "symbol pts LONG|ARRAY|EXTERN 2 513\nsymbol small LONG|ARRAY|EXTERN 2 3\nsymbol wide LONG|ARRAY|EXTERN 3 4\n"
    "symbol four LONG|ARRAY|EXTERN 2 4\nsymbol ids LONG|ARRAY|EXTERN 10\nsymbol sts LONG|ARRAY|EXTERN 5\n";

TEST_F(GraphicParts, NewPartsTakeTheirPlaceAndTheirPoints) {
  // Fills 513 rows of two columns in the order the array stores them, x then y, so point i is (i,
  // 40000 + i).
  for (int i = 0; i < 513; ++i) {
    ds_pair::FillValues().push_back(i);
    ds_pair::FillValues().push_back(40000 + i);  // above 32767: wraps to 16 bits
  }
  // The argument after the graphic context picks the place in the stacking order: -1 is sent as
  // DsNsequence=1, 0 as DsNsequence=0, and another part's number, here 7, as DsNsequence=2 with
  // that part in DsNrefSubObject.
  RunText(text_test::Program({{"!set.debug.cpu.opts", {"[pts]", "1"}},
                              {"create.polygon", {"30", "12", "-1", "513", "[pts]"}},
                              {"create.line", {"30", "12", "0", "1", "2", "3", "4"}},
                              {"create.rectangle", {"30", "12", "7", "40000", "2", "3", "4"}},
                              {"create.gtext", {"30", "12", "-1", "5", "6", "\"label\""}},
                              {"create.polyline", {"30", "12", "0", "600", "[small]"}}},
                             kArrays));
  const std::vector<std::string> &lines = text_test::Lines();
  ASSERT_EQ(lines.size(), 5u) << AllMessages();
  // The first number is not fixed, so the others are checked relative to it: five parts of
  // different kinds must get five consecutive numbers.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(std::stoi(lines[i]), std::stoi(lines[0]) + int(i)) << "one counter";
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 5u);
  const std::string first = "CreateSubObject process=P object=" + lines[0] +
                            " DsNparent=30 DsNobjectType=DsCgwindow DsNgc=12 DsNsequence=1 DsNpointArray=";
  ASSERT_EQ(got[0].substr(0, first.size()), first);
  // The extra 1 skips the opening bracket, so the text starts with the first coordinate.
  std::string values = got[0].substr(first.size() + 1);
  // 513 points of two values make 1026, one more than the commas between them; a shortened array
  // would show up here.
  EXPECT_EQ(std::count(values.begin(), values.end(), ',') + 1, 1026) << values.substr(0, 80);
  // 40000 - 65536 = -25536, and the next point's 40001 gives -25535. The rectangle's x of 40000
  // wraps the same way below.
  EXPECT_NE(values.find("0,-25536,1,-25535"), std::string::npos) << values.substr(0, 80);
  EXPECT_NE(got[1].find("DsNobjectType=DsCmwindow DsNgc=12 DsNsequence=0 DsNxo=1 DsNyo=2 DsNxn=3 DsNyn=4"), std::string::npos)
      << got[1];
  EXPECT_NE(got[2].find("DsNsequence=2 DsNrefSubObject=7 DsNx=-25536 DsNy=2 DsNwidth=3 DsNheight=4"), std::string::npos)
      << got[2];
  EXPECT_NE(got[3].find("DsNobjectType=DsCshellWindow DsNgc=12 DsNsequence=1 DsNx=5 DsNy=6 DsNstring=\"label\""), std::string::npos)
      << got[3];
  // Past the array's rows no point is read: three rows, six values.
  EXPECT_NE(got[4].find("DsNpointArray=[0,0,0,0,0,0]"), std::string::npos) << got[4];
}

TEST_F(GraphicParts, GeometryComesBackByType) {
  // One reply for each get call, in program order. The object type stands last in some replies and
  // first in another, so results must be matched by attribute and not by position.
  Answer({{M::GetSubObject,
           {Attr::Int(A::DsNx, 3), Attr::Int(A::DsNy, 4), Attr::Int(A::DsNwidth, 50), Attr::Int(A::DsNheight, 12),
            Attr::Int(A::DsNobjectType, 1)}},
          {M::GetSubObject, {Attr::Longs(A::DsNpointArray, {1, 2, 3, 70000, 5, 6, 7, 8}), Attr::Int(A::DsNobjectType, 4)}},
          {M::GetSubObject, {Attr::Int(A::DsNobjectType, 5), Attr::Int(A::DsNx, 9), Attr::Int(A::DsNy, 8)}},
          {M::GetSubObject, {Attr::Int(A::DsNboxX, 1), Attr::Int(A::DsNboxY, 2), Attr::Int(A::DsNboxWidth, 3),
                             Attr::Int(A::DsNboxHeight, 4)}}});
  RunText(text_test::Program({{"get.gtext", {"5", "30", "@x", "@y", "@w", "@h"}},
                              {"get.polygon", {"6", "30", "@n", "[four]"}},
                              {"!set.debug.cpu.opts", {"[four]"}},
                              {"get.gpart", {"7", "30", "@t", "@x", "@y"}},
                              {"get.gpart.box", {"7", "30", "@x", "@y", "@w", "@h"}}},
                             kArrays));
  // Each line starts with the call's result, 1, followed by its outputs. The polygon's eight
  // values count as 4 points, and its 70000 comes back as 70000 - 65536 = 4464.
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"1|3|4|50|12", "1|4", "1,2,3,4464,5,6,7,8", "1|5|9|8",
                                                          "1|1|2|3|4"}))
      << AllMessages();
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 4u);
  // A get request lists the wanted attributes with empty values: zeros, a one-element array,
  // DsCtypeless. The numbers here are placeholders, not geometry.
  EXPECT_EQ(got[0], "GetSubObject process=P object=30 DsNparent=5 DsNx=0 DsNy=0 DsNwidth=0 DsNheight=0 DsNobjectType=DsCtypeless");
  EXPECT_EQ(got[1], "GetSubObject process=P object=30 DsNparent=6 DsNpointArray=[0] DsNobjectType=DsCtypeless");
  EXPECT_EQ(got[2], "GetSubObject process=P object=30 DsNparent=7 DsNx=0 DsNy=0 DsNobjectType=DsCtypeless");
}

// A point array of too few rows, or of other than two columns, is the fatal error.
TEST_F(GraphicParts, PointsIntoTooSmallAnArrayAreFatal) {
  // The reply holds four points. small has the right two columns but three rows; wide has four
  // rows but three columns, so each array breaks one of the two conditions.
  for (const char *array : {"small", "wide"}) {
    SCOPED_TRACE(array);
    Answer({{M::GetSubObject, {Attr::Longs(A::DsNpointArray, {1, 2, 3, 4, 5, 6, 7, 8})}}});
    // Two programs run within one test, so output, messages and the ended flag are reset for each
    // pass. Otherwise the message left by small would satisfy the check for wide.
    text_test::Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    RunText(text_test::Program({{"get.polygon", {"6", "30", "@n", std::string("[") + array + "]"}}}, kArrays));
    // The program stops inside get.polygon, so not even its result line is printed.
    EXPECT_TRUE(text_test::Lines().empty()) << AllMessages();
    EXPECT_NE(AllMessages().find("array too small"), std::string::npos) << AllMessages();
    Requests();
  }
}

TEST_F(GraphicParts, HandlingMovesStacksAndWalks) {
  // These seven replies serve the seven queries from first.gpart to the second first.gpart. The
  // move and shift calls before them send changes and use up no reply.
  Answer({{M::QueryObject, {Attr::Int(A::DsNfirstSubObject, 1)}},
          {M::QueryObject, {Attr::Int(A::DsNlastSubObject, 3)}},
          {M::QueryObject, {Attr::Int(A::DsNnextSubObject, 2)}},
          {M::QueryObject, {Attr::Int(A::DsNnextSubObject, 0)}},  // after the last
          {M::QueryObject, {Attr::Int(A::DsNprevSubObject, 2)}},
          {M::QueryObject, {Attr::Int(A::DsNsubObject, 2)}},
          {M::QueryObject, {}, true}});
  RunText(text_test::Program({{"!move.gpart", {"2", "30", "10", "70000"}},
                              {"!shift.gpart", {"30", "2", "-1"}},
                              {"!shift.gpart", {"30", "2", "0"}},
                              {"!shift.gpart", {"30", "2", "3"}},
                              {"first.gpart", {"30"}},
                              {"last.gpart", {"30"}},
                              {"next.gpart", {"30", "1"}},
                              {"next.gpart", {"30", "3"}},
                              {"prev.gpart", {"30", "3"}},
                              {"which.gpart", {"30", "5", "6"}},
                              {"first.gpart", {"30"}},
                              {"!get.gpart.gc", {"30", "2", "12"}},
                              {"!destroy.gpart", {"2", "30"}}}));
  // A 0 has two sources here: next.gpart on part 3 gets it from the reply, as nothing follows the
  // last part, while the final first.gpart returns it because the reply is an error.
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"1", "3", "2", "0", "2", "2", "0"})) << AllMessages();
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 13u);
  // The y of 70000 is cut to 16 bits on sending too: 70000 - 65536 = 4464.
  EXPECT_EQ(got[0], "ChangeSubObject process=P object=30 DsNparent=2 DsNx=10 DsNy=4464");
  // shift.gpart encodes the place differently from the create calls: -1 names the part as the
  // last, 0 as the first, and 3 sends that part as the reference with part 2 as its next.
  EXPECT_EQ(got[1], "ChangeObject process=P object=30 DsNlastSubObject=2");
  EXPECT_EQ(got[2], "ChangeObject process=P object=30 DsNfirstSubObject=2");
  EXPECT_EQ(got[3], "ChangeObject process=P object=30 DsNrefSubObject=3 DsNnextSubObject=2");
  // The known part goes out as both reference and sub-object; DsNnextSubObject=0 marks the
  // attribute being asked for.
  EXPECT_EQ(got[6], "QueryObject process=P object=30 DsNrefSubObject=1 DsNnextSubObject=0 DsNsubObject=1");
  EXPECT_EQ(got[9], "QueryObject process=P object=30 DsNsubObject=0 DsNx=5 DsNy=6");
  // Despite its name, get.gpart.gc sends a change, addressed to the graphic context 12, that
  // carries the window and the part.
  EXPECT_EQ(got[11], "ChangeObject process=P object=12 DsNwindow=30 DsNsubObject=2");
  // DsNtype=0 marks a single part; destroy.composite sends the same message with 1.
  EXPECT_EQ(got[12], "DestroySubObject process=P object=30 DsNparent=2 DsNtype=0");
}

// which.gparts asks for the smaller array's size and writes no more than each array holds and
// the count allows; a reply error leaves every output as it was.
TEST_F(GraphicParts, FoundPartsFitTheirArrays) {
  // Seven parts are reported against ten rows in ids and five in sts, so one array has room to
  // spare and the other overflows.
  Answer({{M::QueryObject,
           {Attr::Int(A::DsNsize, 7), Attr::Longs(A::DsNsubObjectArray, {1, 2, 3, 4, 5, 6, 7}),
            Attr::Longs(A::DsNstatusArray, {11, 12, 13, 14, 15, 16, 17})}},
          {M::QueryObject, {}, true},
          {M::GetSubObject, {}, true}});
  // @n is set to 99 and @a to 42 just before the failing calls, so an output that was cleared or
  // rewritten could not pass as untouched.
  RunText(text_test::Program({{"which.gparts", {"30", "1", "2", "3", "4", "@n", "[ids]", "[sts]"}},
                              {"!set.debug.cpu.opts", {"[ids]"}},
                              {"!set.debug.cpu.opts", {"[sts]"}},
                              {"=", {"@n", "99"}},
                              {"which.gparts", {"30", "1", "2", "3", "4", "@n", "[ids]", "[sts]"}},
                              {"=", {"@a", "42"}},
                              {"get.gpart.attr", {"2", "30", "@a"}}},
                             kArrays));
  // @n gets the full count of 7 even though sts holds five. ids takes all seven and its remaining
  // three rows are 0; sts stops at 15, losing 16 and 17.
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"1|7", "1,2,3,4,5,6,7,0,0,0", "11,12,13,14,15", "0|99",
                                                          "0|42"}))
      << AllMessages();
  std::vector<std::string> got = Requests();
  ASSERT_GE(got.size(), 1u);
  // DsNsize=5 is the smaller of 10 and 5 rows. DsNsubObjectArray carries the window, 30, rather
  // than any part numbers.
  EXPECT_EQ(got[0],
            "QueryObject process=P object=30 DsNsubObjectArray=[30] DsNx=1 DsNparent=30 DsNy=2 DsNwidth=3 DsNheight=4 "
            "DsNsize=5");
}

TEST_F(GraphicParts, CompositesImagesAndLabels) {
  // Four values are fed but create.composite is given a count of 3, so the 7 must stay out of the
  // request.
  ds_pair::FillValues() = {4, 5, 6, 7};
  // Eleven parts for an array of ten rows: the count and the copied values have to differ.
  Answer({{M::GetSubObject, {Attr::Longs(A::DsNsubObjectArray, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})}},
          {M::GetSubObject, {Attr::Text(A::DsNstring, "a label")}},
          {M::GetSubObject, {Attr::Int(A::DsNattribute, 3)}}});
  RunText(text_test::Program({{"!set.debug.cpu.opts", {"[ids]", "1"}},
                              {"create.composite", {"30", "-1", "3", "[ids]"}},
                              {"get.composite", {"9", "30", "@n", "[ids]"}},
                              {"!set.debug.cpu.opts", {"[ids]"}},
                              {"!destroy.composite", {"9", "30"}},
                              {"create.image", {"30", "2", "5", "6", "77"}},
                              {"!change.gtext.label", {"4", "30", "\"new\""}},
                              {"get.gtext.label", {"4", "30", "@label:S20"}},
                              {"get.gpart.attr", {"4", "30", "@a"}}},
                             kArrays));
  const std::vector<std::string> &lines = text_test::Lines();
  ASSERT_EQ(lines.size(), 6u) << AllMessages();
  EXPECT_EQ(lines[1], "1|11") << "the reply's count, though the array holds 10";
  // The eleventh part, 14, is dropped without an error, unlike the points of get.polygon, where an
  // array that is too small ends the program. A caller has to compare the count with its own array
  // size.
  EXPECT_EQ(lines[2], "4,5,6,7,8,9,10,11,12,13");
  EXPECT_EQ(lines[4], "1|a label");
  EXPECT_EQ(lines[5], "1|3");
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], "CreateSubObject process=P object=" + lines[0] +
                        " DsNparent=30 DsNobjectType=DsCcascadeButton DsNsequence=1 DsNsubObjectArray=[4,5,6]");
  // The request carries an empty list, so the 4,5,6 still in [ids] are not sent along.
  EXPECT_EQ(got[1], "GetSubObject process=P object=30 DsNparent=9 DsNsubObjectArray=[]");
  EXPECT_EQ(got[2], "DestroySubObject process=P object=30 DsNparent=9 DsNtype=1");
  // The place argument 2 is a part number, not a code; it appears as DsNrefSubObject=2, and
  // DsNsequence=2 is the value that goes with any such reference.
  EXPECT_EQ(got[3], "CreateSubObject process=P object=" + lines[3] +
                        " DsNparent=30 DsNobjectType=DsCpulldownMenu DsNsequence=2 DsNrefSubObject=2 DsNx=5 DsNy=6 "
                        "DsNpixmap=77");
  // A label change sends the part's number twice, as DsNparent and as DsNwindow, while the window
  // 30 remains the object.
  EXPECT_EQ(got[4], "ChangeSubObject process=P object=30 DsNparent=4 DsNwindow=4 DsNstring=\"new\"");
  EXPECT_EQ(got[5], "GetSubObject process=P object=30 DsNparent=4 DsNstring=\"\"");
  EXPECT_EQ(got[6], "GetSubObject process=P object=30 DsNparent=4 DsNattribute=0");
}

}  // namespace
