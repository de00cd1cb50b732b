// The driver message and its flush into the error log, internal exceptions and the clock.
#include <gtest/gtest.h>

#include <string>

#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "tests/captured_log.h"

namespace {

// Opening happens on the first append, which returns the characters it added: "table " and "abc"
// make 9. The number 513 set before that append appears as dbs_errno in the text, while the 501
// set before the flush appears as the error that occurred. The block carries a fixed source and
// line, and the caller's position stands only in the text.
TEST(DriverMessage, AppendWithoutBeginOpensMessageAndFlushFramesIt) {
  ntv_test::CapturedLogBlocks log;
  dbs_errno = 513;
  EXPECT_EQ(dbs_mesg_append("table %s", "abc"), 9);
  dbs_errno = 501;
  EXPECT_EQ(dbs_mesg_flush("here.cpp", 7), -1);
  ASSERT_EQ(log.blocks().size(), 1u);
  const ntv_test::CapturedBlock &b = log.blocks()[0];
  EXPECT_EQ(b.keyword, "Message");
  EXPECT_EQ(b.source, "dbs_mesg");
  EXPECT_EQ(b.line, 136);
  EXPECT_NE(b.text.find("dbs_errno = 513, "), std::string::npos) << b.text;
  EXPECT_NE(b.text.find("Error 501 occurred: \ntable abc"), std::string::npos) << b.text;
  EXPECT_NE(b.text.find("Flushed at here.cpp : #7."), std::string::npos) << b.text;
  EXPECT_STREQ(dbs_mesg_text(), "");  // closed
  dbs_errno = 0;
}

// The chunks offer 25000 characters, so the total reaches the limit only while DBS_MESG_SIZE is at
// most 25001. Each append returns what was stored rather than what was offered.
TEST(DriverMessage, TextStopsAtTheBuffer) {
  dbs_mesg_begin("Big", "f", 1);
  std::string chunk(1000, 'x');
  int total = 0;
  for (int i = 0; i < 25; ++i) total += dbs_mesg_append("%s", chunk.c_str());
  EXPECT_EQ(total, DBS_MESG_SIZE - 1);
  EXPECT_EQ(std::string(dbs_mesg_text()).size(), size_t(DBS_MESG_SIZE - 1));
  // Capturing starts before the flush, which also closes the message so that the next test does
  // not append to it.
  ntv_test::CapturedLogBlocks log;
  dbs_mesg_flush("f", 2);
}

TEST(InternalException, KindArgumentsAndFlush) {
  ntv_test::CapturedLogBlocks log;
  dbs_errno = 0;
  EXPECT_EQ(dbs_internal_exception("x.cpp", 3, 0x41, 1, DBS_ARG_TEXT, "dbslog"), -1);
  EXPECT_EQ(dbs_errno, 215);
  ASSERT_EQ(log.blocks().size(), 1u);
  EXPECT_EQ(log.blocks()[0].keyword, "Unexpected condition");
  EXPECT_NE(log.blocks()[0].text.find("\nInternal exception error :\nUnexpected condition, args [1] : [dbslog] "),
            std::string::npos)
      << log.blocks()[0].text;
  // Not flushed: the message stays open; an unknown type code ends the arguments.
  EXPECT_EQ(dbs_internal_exception("x.cpp", 4, 2, 3, DBS_ARG_OCTAL, 8, DBS_ARG_HEX, 255, 99, 1), -1);
  // The count of 3 is printed as passed although only two arguments follow: 8 in octal is 010 and
  // 255 in hex is 0xff.
  EXPECT_EQ(std::string(dbs_mesg_text()), "\nInternal exception error :\nNot implemented, args [3] : [010] [0xff] ");
  dbs_mesg_flush("x.cpp", 5);
  EXPECT_EQ(dbs_exception_kind_name(3), nullptr);
  dbs_errno = 0;
}

// With a frequency, 10 counts at 3 per second give 3 seconds, and the remainder 1 becomes
// 1000000000 / 3 = 333333333 nanoseconds. In the last case the remainder is 2^60, which would
// overflow 64 bits if multiplied by 10^9 directly.
TEST(Clock, CounterAndMillisecondForms) {
  struct Case {
    uint64_t count, frequency;
    int64_t sec, nsec;
  } cases[] = {
      {1234567, 0, 1234, 567000000},                          // no counter: milliseconds
      {3500000000ull, 1000000000ull, 3, 500000000},           // nanosecond counter
      {10, 3, 3, 333333333},                                  // remainder scaled down
      {(1ull << 62) + (1ull << 60), 1ull << 61, 2, 500000000},  // no overflow of the scaling
  };
  for (const Case &c : cases) {
    int64_t s, n;
    dbs_clock_split(c.count, c.frequency, &s, &n);
    EXPECT_EQ(s, c.sec) << c.count;
    EXPECT_EQ(n, c.nsec) << c.count;
  }
  int64_t s1, n1, s2, n2;
  dbs_clock(&s1, &n1);
  dbs_clock(&s2, &n2);
  // Two readings may be equal, so the second only has to be no earlier.
  EXPECT_GE(s2 * 1000000000 + n2, s1 * 1000000000 + n1);
}

}  // namespace
