// Generic objects as the display server receives them: attribute pairs by data type (an id
// without its value left out, at most ten texts, counts cut to the data), window names only
// under -windownames, replies stored back into the pairs' variables, argument lists of copies
// and references, and the server's classes, resources and events.
#include <gtest/gtest.h>

#include "ui/ds_dispatch.h"
#include "ui/ds_objects.h"
#include "ui/tests/ds_answers.h"
#include "vm/vsh_state.h"

namespace {

using ds_pair::Answer;
using ds_pair::Attr;
using M = DsMessageType;
using A = DsAttr;

// Fixture on top of the scripted display server session: the object built-ins are installed, and
// the built-in behind set.debug.cpu.opts is replaced by one that fills a program's array or
// reports its entries as a line. The option window_names is global, so it is cleared on both sides
// of a test; left set, it would change the requests of later tests.
class Objects : public ds_pair::DsAnswersTest {
 protected:
  void SetUp() override {
    DsAnswersTest::SetUp();
    ds_objects_install();
    builtin_install(text_test::kFeed, ds_pair::ArrayFeed);
    // The values an array receives when a program calls set.debug.cpu.opts with a second argument;
    // the sub-object array [7,8,9] below comes from here.
    ds_pair::FillValues() = {7, 8, 9};
    window_names = 0;
  }
  void TearDown() override {
    window_names = 0;
    DsAnswersTest::TearDown();
  }
};

// The array of three is deliberately shorter than the counts and replies used below, so that
// cutting to the array's size shows.
constexpr const char *kArrays = "symbol three LONG|ARRAY|EXTERN 3\nsymbol list LONG|ARRAY|EXTERN 8\n";

// Program arguments are source text, so an attribute id is passed as its decimal number.
std::string N(A id) { return std::to_string(int(id)); }

TEST_F(Objects, PairsByDataType) {
  // Starts with the object id, which makes the size even right after an id is pushed: size 2 gives
  // "t1", size 4 gives "t2", and the eleventh pair gets "t11".
  std::vector<std::string> texts = {"30"};
  for (A id : {A::DsNstring, A::DsNname, A::DsNtitle, A::DsNmnemonic, A::DsNserverVersion, A::DsNfilter, A::DsNobjectName,
               A::DsNoinp, A::DsNoptions, A::DsNobjectClassName, A::DsNresourceName}) {
    texts.push_back(N(id));
    texts.push_back("\"t" + std::to_string(texts.size() / 2) + "\"");
  }
  // A call marked with "!" leaves no result line, so eight calls give three lines. The array must
  // be filled before the third change.object reads it. The first create.object ends in an id
  // without a value, and the last has a type but no parent.
  RunText(text_test::Program({{"!set.debug.cpu.opts", {"[three]", "1"}},
                              {"create.object", {"5", "20", N(A::DsNx), "3", N(A::DsNstring), "\"t\"", N(A::DsNy)}},
                              {"!change.object", texts},
                              {"!change.object", {"30", N(A::DsNsubObjectArray), "[three]", "10", N(A::DsNdata), "\"abc\"",
                                                  "10", N(A::DsNnativeData), "\"abcdef\"", "2"}},
                              {"!change.object", {"30", N(A::DsNwindowName), "\"w\"", N(A::DsNx), "1"}},
                              {"!change.object", {"30", N(A::DsNx), "\"text\"", N(A::DsNstring), "4"}},
                              {"create.sub.object.by.id", {"30", "77", "1", N(A::DsNx), "2"}},
                              {"create.object", {"5"}}},
                             kArrays));
  const std::vector<std::string> &lines = text_test::Lines();
  ASSERT_EQ(lines.size(), 3u) << AllMessages();
  EXPECT_EQ(lines[1], "77");
  EXPECT_EQ(lines[2], "0");
  std::vector<std::string> got = Requests();
  // Seven object calls give six requests: the final create.object returns 0 and sends nothing.
  ASSERT_EQ(got.size(), 6u);
  // The id the program got back must be the one in the request. Type 5 goes out as DsCpwindow, and
  // the trailing DsNy is missing because no value followed it.
  EXPECT_EQ(got[0], "CreateObject process=P object=" + lines[0] +
                        " DsNobjectType=DsCpwindow DsNparent=20 DsNx=3 DsNstring=\"t\"");
  EXPECT_NE(got[1].find("DsNobjectClassName=\"t10\""), std::string::npos) << got[1];
  EXPECT_EQ(got[1].find("DsNresourceName"), std::string::npos) << "the eleventh text: " << got[1];
  // A count of 10 is cut to the array's three entries, and likewise to the three bytes of "abc".
  EXPECT_NE(got[2].find("DsNsubObjectArray=[7,8,9] DsNdata="), std::string::npos) << got[2];
  EXPECT_NE(got[2].find("abc"), std::string::npos) << got[2];
  // Here the count, 2, is below the text's six bytes, so the whole text must not appear.
  EXPECT_EQ(got[2].find("abcdef"), std::string::npos) << got[2];
  EXPECT_EQ(got[3], "ChangeObject process=P object=30 DsNx=1") << "no window name without -windownames";
  EXPECT_EQ(got[4], "ChangeObject process=P object=30") << "values of the wrong kind are skipped";
  EXPECT_EQ(got[5], "CreateSubObject process=P object=77 DsNparent=30 DsNobjectType=DsCshellWindow DsNx=2");
}

TEST_F(Objects, WindowNamesUnderTheOption) {
  // The same pairs as in PairsByDataType, where the option was 0 and only DsNx went out.
  window_names = 1;
  RunText(text_test::Program({{"!change.object", {"30", N(A::DsNwindowName), "\"w\"", N(A::DsNx), "1"}}}));
  EXPECT_EQ(Requests(), std::vector<std::string>{"ChangeObject process=P object=30 DsNwindowName=\"w\" DsNx=1"});
}

TEST_F(Objects, RepliesGoBackIntoThePairs) {
  // The two GetObject answers serve the two get.object calls in turn; the last one is an error
  // reply without attributes.
  Answer({{M::GetObject,
           {Attr::Longs(A::DsNsubObjectArray, {1, 2, 3, 4, 5}), Attr::Int(A::DsNx, 4), Attr::Text(A::DsNstring, "back")}},
          {M::QuerySubObject, {Attr::Int(A::DsNy, 6)}},
          {M::GetObject, {}, true}});
  RunText(text_test::Program({{"get.object", {"30", N(A::DsNsubObjectArray), "[three]", "@n", N(A::DsNx), "@x",
                                              N(A::DsNstring), "@s:S20"}},
                              {"!set.debug.cpu.opts", {"[three]"}},
                              {"=", {"@y", "1"}},
                              {"query.sub.object", {"5", "30", N(A::DsNy), "@y"}},
                              {"get.object", {"30", N(A::DsNx), "@x"}}},
                             kArrays));
  // Five values arrive for an array of three: the count variable gets the full 5 while the array
  // holds 1,2,3. The failed query returns 0 and @x keeps the 4 from the first reply.
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"1|5|4|back", "1,2,3", "1|6", "0|4"})) << AllMessages();
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "GetObject process=P object=30 DsNsubObjectArray=[] DsNx=0 DsNstring=\"\"");
  // The first argument, 5, travels as DsNparent and the second, 30, as the object. @y goes out
  // with its value 1 and is then overwritten by the reply's 6.
  EXPECT_EQ(got[1], "QuerySubObject process=P object=30 DsNparent=5 DsNy=1");
}

TEST_F(Objects, ArgumentListsOfCopiesAndReferences) {
  Answer({{M::GetObject, {Attr::Int(A::DsNx, 9), Attr::Int(A::DsNy, 10)}}});
  // DsNx and the text are added as copies, @y by reference. Since @y changes from 2 to 3 after
  // being added, the request shows which value is used.
  RunText(text_test::Program({{"create.arglist", {}},
                              {"=", {"@y", "2"}},
                              {"add.arg", {"1", N(A::DsNx), "5"}},
                              {"add.ref.arg", {"1", N(A::DsNy), "[y]"}},
                              {"add.arg", {"1", N(A::DsNstring), "\"kept\""}},
                              {"=", {"@y", "3"}},
                              {"!change.object", {"30", N(A::DsNargList), "1"}},
                              {"delete.arg", {"1", N(A::DsNstring)}},
                              {"delete.arg", {"1", N(A::DsNstring)}},
                              {"get.object", {"30", N(A::DsNargList), "1"}},
                              {"?", {"@y"}},
                              {"print.arglist", {"1"}},
                              {"destroy.arglist", {"1"}},
                              {"destroy.arglist", {"1"}},
                              {"delete.arg", {"1", N(A::DsNx)}},
                              {"add.arg", {"1", N(A::DsNx)}},
                              {"create.arglist", {}},
                              {"add.arg", {"2", N(A::DsNx), "5"}},
                              {"add.arg", {"2", N(A::DsNx), "6"}}}));
  // Deleting the text a second time gives 0, but destroying the list a second time still gives 1.
  // On the destroyed list, delete.arg and an add.arg without a value give 0. The next list is
  // numbered 2, not 1 again. The last add.arg repeats a type and leaves no line.
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"1", "1", "1", "1", "1", "0", "1", "10", "1", "1", "1", "0",
                                                          "0", "2", "1"}))
      << AllMessages();
  EXPECT_NE(AllMessages().find("Type " + N(A::DsNx) + " already present in list of arguments 2 in process"),
            std::string::npos)
      << AllMessages();
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 2u);
  // The list's order is its hash order: DsNx (3), DsNy (4), DsNstring (11).
  EXPECT_EQ(got[0], "ChangeObject process=P object=30 DsNx=5 DsNy=3 DsNstring=\"kept\"");
  // The deleted text is gone, and the query carries zeros rather than 5 and 3; the reply's 10
  // reaches @y through the reference.
  EXPECT_EQ(got[1], "GetObject process=P object=30 DsNx=0 DsNy=0");
}

TEST_F(Objects, UnknownListsAndAttributesAreFatal) {
  for (const text_test::Call &c : std::vector<text_test::Call>{{"add.arg", {"99", N(A::DsNx), "1"}},
                                                               {"!change.object", {"30", N(A::DsNargList), "99"}},
                                                               {"!change.object", {"30", "400", "1"}},
                                                               {"!change.object", {"30", N(A::DsNshortArray), "1"}}}) {
    SCOPED_TRACE(c.fn);
    // Each case ends its program, so messages and the ended flag are reset; otherwise a message
    // from an earlier case could satisfy this one.
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    testing::internal::CaptureStderr();
    RunText(text_test::Program({c}));
    const std::string said = testing::internal::GetCapturedStderr();
    // Picks the expected message: add.arg fails on list 99 although its second argument is a valid
    // attribute, so the function name has to be tested too.
    const bool list = c.args[1] == N(A::DsNargList) || c.fn == "add.arg";
    EXPECT_NE(AllMessages().find(list ? "List of arguments in process" : "Unknown attribute type"), std::string::npos)
        << AllMessages();
    if (c.args[1] == "400") EXPECT_NE(said.find("Attribute of unknown type 400"), std::string::npos) << said;
    // The failure comes before sending, so even a call with a valid object id leaves no request.
    EXPECT_TRUE(Requests().empty());
  }
}

TEST_F(Objects, ClassesResourcesAndEvents) {
  Answer({{M::GetObjectClassList, {Attr::Int(A::DsNnumObjectClasses, 4), Attr::Longs(A::DsNobjectClassList, {2, 4, 6, 8})}},
          {M::GetResource, {Attr::Text(A::DsNresourceName, "DsNx"), Attr::Int(A::DsNresourceType, 1)}},
          {M::GetEventClass, {Attr::Text(A::DsNeventName, "DsNkeyPress"), Attr::Text(A::DsNeventMaskName, "KeyPressMask"),
                              Attr::Int(A::DsNeventMask, 1)}}});
  // The second get.event.class has too few variables: it returns 0, keeps @name from the call
  // before and sends nothing, hence three requests.
  RunText(text_test::Program({{"get.object.class.list", {"@n", "[three]"}},
                              {"!set.debug.cpu.opts", {"[three]"}},
                              {"get.resource.class", {"3", "@name:S20", "@type"}},
                              {"get.event.class", {"1", "@name:S20", "@mask.name:S20", "@mask"}},
                              {"get.event.class", {"1", "@name:S20"}},
                              {"get.class.name$", {}}},
                             kArrays));
  // Four classes are counted but the array takes the first three. The last entry is the program id
  // if there is one, else a fixed name.
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"1|4", "2,4,6", "1|DsNx|1", "1|DsNkeyPress|KeyPressMask|1",
                                                          "0|DsNkeyPress", std::string(*ds_prog_id() ? ds_prog_id() : "Vesk.Application")}))
      << AllMessages();
  std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "GetObjectClassList process=P object=0 DsNnumObjectClasses=0 DsNobjectClassList=[]");
  EXPECT_EQ(got[1], "GetResource process=P object=3 DsNresourceName=\"\" DsNresourceType=0");
}

// The process's last extended event, as the dispatcher hands it over when the process takes it.
int TakeExtendedEvent(int) {
  auto *list = new DsAttrList{};
  // Static because the list holds a pointer to it that later calls of the program follow, after
  // this function has returned.
  static char text[] = "back";
  list->count = 2;
  list->attrs[0] = {int32_t(A::DsNx), 0, 4, 4, nullptr};
  // The third number is the length that get.event.attribute.size returns: 4 for "back", without
  // its NUL.
  list->attrs[1] = {int32_t(A::DsNstring), 0, 4, 0, text};
  ds_event_attributes(cur_proc, list);
  return BI_DONE;
}

// An attribute of the last extended event goes into a variable as from a reply (1); before any
// event, or one the event lacks, gives 0 and leaves the variable; the lengths as the list has them.
TEST_F(Objects, TheLastExtendedEventsAttributes) {
  // Replaces the array built-in from SetUp, so the program itself decides when the event arrives:
  // the first query runs before it, the others after.
  builtin_install(text_test::kFeed, TakeExtendedEvent);
  RunText(text_test::Program({{"get.event.attribute", {N(A::DsNx), "@x"}},
                              {"!set.debug.cpu.opts", {"1"}},
                              {"get.event.attribute", {N(A::DsNx), "@x"}},
                              {"get.event.attribute", {N(A::DsNstring), "@s:S10"}},
                              {"get.event.attribute", {N(A::DsNy), "@y"}},
                              {"get.event.attribute.size", {N(A::DsNstring)}},
                              {"get.event.attribute.size", {N(A::DsNx)}},
                              {"get.event.attribute.size", {N(A::DsNy)}}}));
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"0|0", "1|4", "1|back", "0|0", "4", "4", "0"}))
      << AllMessages();
}

}  // namespace
