// The protocol tables: names and data types at and beyond their ends, the event types without a
// mask bit, the sub-object names by parent class, the checks made at connection, and the report
// of a text without a keyword.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/ds_tables.h"

namespace {

// A miss in the tables shows up in two places, the text a lookup returns and the report it makes;
// the reports gather here so that a test can check both. SetUp empties the vector, which is what
// makes exact counts possible.
std::vector<std::string> reports;  // what the output hook was given, severity first
// The severity goes in front in decimal, so a report of severity 3 begins with "3:", the prefix
// that ReportNamesKeywordAndText cuts off and compares.
void Capture(int severity, const char *, const char *report) {
  reports.push_back(std::to_string(severity) + ":" + report);
}

class DsTables : public ::testing::Test {
 protected:
  // The first hook does nothing, so a report is recorded once, through the second.
  void SetUp() override {
    reports.clear();
    DsSetReportHooks([](const char *, int, const char *, const char *) {}, Capture);
  }
  // The hooks are installed outside the test object and would outlast it, so both are taken out
  // again.
  void TearDown() override { DsSetReportHooks(nullptr, nullptr); }
};

TEST_F(DsTables, Lookups) {
  struct Row {
    const char *what;
    std::string got;
    const char *want;
  };
  // The lookups run while this array is built, so their reports are in before the loop starts. The
  // std::string member copies the answer, which keeps it even if a later lookup reuses its buffer.
  const Row rows[] = {
      {"attribute 0", DsAttributeName(0), "unknown attribute type"},
      {"attribute 368", DsAttributeName(368), "unknown attribute type"},
      {"attribute 1", DsAttributeName(1), "DsNforeground"},
      {"attribute 367", DsAttributeName(367), "DsNdbFieldValue"},
      {"message 0", DsMessageName(0), "InitServer"},
      {"message 42", DsMessageName(42), "XmaReply"},
      {"message 43", DsMessageName(43), "unknown message type"},
      {"class 0", DsObjectTypeName(0), "unknown object type"},
      {"class 65", DsObjectTypeName(65), "DsCheaderBar"},
      {"class 66", DsObjectTypeName(66), "unknown object type"},
      {"event 0", DsEventTypeName(0), "unknown event type 0"},
      {"event 19", DsEventTypeName(19), "DsNprocess"},
      {"event 36", DsEventTypeName(36), "DsNxmaRequestEvent"},
      {"event 38", DsEventTypeName(38), "unknown event type"},
      {"mask of 22", DsEventMaskName(22), "DsNcheckBoxMask"},
      {"mask of 38", DsEventMaskName(38), "unknown event mask"},
      {"part 12 of 4", DsSubObjectTypeName(12, 4), "DsCgpHeader"},
      {"14 of 7", DsSubObjectTypeName(14, 7), "DsCmenuButton"},
      {"1 of 23", DsSubObjectTypeName(1, 23), "DsCaccelerator"},
      {"26 of 25", DsSubObjectTypeName(26, 25), "DsCspeedBarButton"},
      {"1 of 35", DsSubObjectTypeName(1, 35), "DsClistBoxItem"},
      {"1 of 36", DsSubObjectTypeName(1, 36), "unknown subobject type"},
      {"13 of 4", DsSubObjectTypeName(13, 4), "unknown subobject type"},
  };
  // Ten rows expect an unknown text, but three of them add no report: event 0 and the two
  // sub-object misses (1 of 36, 13 of 4).
  for (const Row &r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  // Each lookup beyond a table's end was reported once (attributes 0 and 368, message 43, classes
  // 0 and 66, event 38's name and mask).
  EXPECT_EQ(reports.size(), 7u);
}

TEST_F(DsTables, DataTypes) {
  // Ids 0 and 368 lie just outside the range 1 to 367 and give DS_TYPE_NONE.
  const std::pair<int, int> rows[] = {{68, DS_TYPE_ARGLIST}, {0, DS_TYPE_NONE},     {368, DS_TYPE_NONE},
                                      {1, DS_TYPE_LONG},     {3, DS_TYPE_INT},      {11, DS_TYPE_TEXT},
                                      {33, DS_TYPE_BLOCK},   {42, DS_TYPE_SHORTS},  {40, DS_TYPE_POINTS},
                                      {28, DS_TYPE_LONGS},   {367, DS_TYPE_LONGS},  {364, DS_TYPE_TEXT},
                                      {232, DS_TYPE_BLOCK},  {214, DS_TYPE_INT},    {217, DS_TYPE_LONG}};
  for (auto [id, type] : rows) EXPECT_EQ(DsDataTypeOfAttribute(id), type) << "attribute " << id;
  EXPECT_EQ(DsAttributeByName("DsNdata"), 33);
  // An unknown name gives -1, which is no attribute id.
  EXPECT_EQ(DsAttributeByName("DsNnothing"), -1);
}

TEST_F(DsTables, EventTypesWithoutMaskBit) {
  std::vector<int> without;
  // The scan covers the whole table, so a type that gains or loses its mask bit changes the list
  // and fails the comparison.
  for (int t = 0; t < DS_EVENT_COUNT; ++t)
    if (DsEventMask(t) == 0) without.push_back(t);
  EXPECT_EQ(without, (std::vector<int>{0, 13, 15, 18, 19, 36, 37}));
  for (int t : without) EXPECT_STREQ(DsEventMaskName(t), "DsNnoEventMask");
  // Type 35 has bit 31, hence the unsigned literal.
  EXPECT_EQ(DsEventMask(35), 0x80000000u);
  EXPECT_EQ(DsEventMask(99), 0u);  // the mask of entry 0
}

TEST_F(DsTables, TablesAreInOrder) {
  EXPECT_EQ(DsCheckAttributeTypeTable(), 1);
  EXPECT_EQ(DsCheckObjectTypeTable(), 1);
  EXPECT_EQ(DsCheckMessageTypeTable(), 1);
  EXPECT_EQ(DsCheckEventTypeTable(), 1);
  // A table in order passes its check without a report, so the return value 1 is not enough by
  // itself.
  EXPECT_TRUE(reports.empty());
}

TEST_F(DsTables, ReportNamesKeywordAndText) {
  DsError("ds_rmess", "DsReadAttribute", DsText::DS_UNKNOWNDATA, 7);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].substr(0, 2), "3:");
  // The expected text stops before the line number, which would change with edits to this test;
  // the message is searched for separately below.
  EXPECT_NE(reports[0].find("** Error in function DsReadAttribute\n\tkeyword : DS_UNKNOWNDATA\n\tfile    : ds_rmess\n"
                            "\tline    : "),
            std::string::npos);
  EXPECT_NE(reports[0].find("\tmessage : Unknown data type : 7\n"), std::string::npos);
}

TEST_F(DsTables, ReportOfATextWithoutKeywordShowsAnEmptyKeyword) {
  DsSetText(DsText::DS_INTERR, "Something else %d\n");  // a language's text
  // A null text brings the built-in one back: "Internal error\n" is found under DS_INTERR again
  // two lines down. Without this call the replacement would stay in force for later tests.
  DsSetText(DsText::DS_INTERR, nullptr);
  EXPECT_STREQ(DsTextKeyword("no such text"), "DS_NOKEYWORD");
  EXPECT_STREQ(DsTextKeyword("Internal error\n"), "DS_INTERR");
  // DS_NOKEYWORD is the answer for a text not found, and the report prints it as an empty keyword
  // field.
  DsReportError("DsSetAttribute", "DS_NOKEYWORD", "ds_smess", 12, 4);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("\tkeyword : \n\tfile    : ds_smess\n\tline    : 12\n"), std::string::npos);
}

TEST_F(DsTables, Flags) {
  DsSetSynchronous(1);
  EXPECT_STREQ(DsSynchronizeText(), "Synchronize on\n");
  // The setting is kept between calls, so the test ends with it switched off.
  DsSetSynchronous(0);
  EXPECT_STREQ(DsSynchronizeText(), "Synchronize off\n");
}

}  // namespace
