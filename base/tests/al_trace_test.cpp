// Trace records: records written in big-endian form and read back, pending and timed records,
// times and thresholds, and the configuration language of "vlat" with its presets, thresholds
// and normalised text.
#include <arpa/inet.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_res.h"
#include "base/al_trace.h"
#include "base/al_user.h"
#include "base/services.h"
#include "base/tests/al_settings_fixture.h"

namespace {

// Both counters and the marks grow over the whole run and are not cleared between cases, so a case
// compares with a value it saved earlier or looks from the end of the vector.
int open_calls = 0, config_calls = 0;
std::vector<std::string> marks;

class TraceEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("VSE", settings_test::SharedTree().vse().c_str(), 1);
    setenv("NTV_REGISTRY", settings_test::SharedTree().scratch("registry").c_str(), 1);
    unsetenv("VLAT");
    unsetenv("VLATLOG");
    log_set_progname("trctest", 0, 0, 1);
    vdb_trace_hooks = {[] { open_calls++; }, [] { config_calls++; }, [](const char *t) { marks.push_back(t); }};
    vlat_init(0);  // the process-start record waits: the proc mask is still 0
  }
};
// Registered while globals are initialised, which is before the tests run. GoogleTest takes
// ownership of the pointer and deletes it, so nothing here may.
const auto *env = ::testing::AddGlobalTestEnvironment(new TraceEnv);

// A file that does not exist gives an empty vector, just as an empty file does, so an empty result
// means that no bytes were written and not that the file is there.
std::vector<unsigned char> FileBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// Built byte by byte, so the result does not depend on the byte order of the host. The casts come
// before the shifts because a byte of 0x80 or more, shifted by 24 as an int, would run into the
// sign bit.
uint32_t Be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }

// A fresh trace file for one test (not the one a run of the case before wrote); the writer
// starts again.
std::string NewTraceFile(const char *name) {
  std::string path = settings_test::SharedTree().scratch(name);
  // Close before unlink: a file that is still open lives on without its name, and later records
  // could go there instead of to the new path.
  vlat_close();
  unlink(path.c_str());
  vlat_set_logfile(path.c_str());
  return path;
}

struct Record {
  uint32_t host;
  int32_t pid;
  int category;
  std::vector<unsigned char> data;
};
// The first close ends any writing, so that reading starts at the first record. The last one ends
// the reading, without which the next write would fail. Records whose category mask is 0 at the
// time of the call do not come back, so callers set the masks first.
std::vector<Record> ReadAll() {
  vlat_close();
  std::vector<Record> out;
  uint32_t host;
  int32_t pid, length;
  int cat;
  void *data;
  while (trace_read_record(&host, &pid, &cat, &data, &length) > 0) {
    auto *d = static_cast<unsigned char *>(data);
    out.push_back({host, pid, cat, std::vector<unsigned char>(d, d + length)});
  }
  vlat_close();
  return out;
}

// Put and Get copy bytes because an offset in a byte vector need not be aligned for T. Neither
// checks bounds: off + sizeof(T) must not exceed the record size, so 60 is the last offset for an
// int32_t in 64 bytes.
template <typename T>
void Put(std::vector<unsigned char> &rec, size_t off, T v) {
  std::memcpy(rec.data() + off, &v, sizeof v);
}
template <typename T>
T Get(const std::vector<unsigned char> &rec, size_t off) {
  T v;
  std::memcpy(&v, rec.data() + off, sizeof v);
  return v;
}

TEST(TraceRecords, WrittenBigEndianAndReadBack) {
  // The trace set-up of a new program, whose process-start record waits: other cases may have
  // written it already.
  vlat_reset_for_test();
  vlat_init(0);
  std::string path = NewTraceFile("records.trc");
  trace_queue_host("", 5);
  for (int c = 0; c < TRACE_CATEGORIES; c++) trace_set_mask(c, 1);
  int opens = open_calls;
  // sess type 0: T4, L12, S16, S18, then bytes as they are.
  std::vector<unsigned char> sess(24, 0);
  Put<uint16_t>(sess, 0, 0);
  Put<int32_t>(sess, 4, 0x01020304);
  Put<int32_t>(sess, 8, 0x05060708);
  Put<int32_t>(sess, 12, -2);
  Put<uint16_t>(sess, 16, 0x0A0B);
  Put<uint16_t>(sess, 18, 0x0C0D);
  // Four bytes take the closing NUL along and fill offsets 20 to 23, the end of the 24-byte
  // record. The string comparison on the file bytes further down relies on that NUL.
  std::memcpy(sess.data() + 20, "abc", 4);
  // The writer gets a pointer it may write through, so the copy is taken first and the record read
  // back is compared with that.
  std::vector<unsigned char> original = sess;
  // The result counts the 12-byte header and the data of this one record, 12 + 24 = 36, and not
  // the waiting records that precede it in the file.
  EXPECT_EQ(trace_write_record(TRACE_SESS, sess.data(), int32_t(sess.size())), int(12 + sess.size()));
  EXPECT_EQ(open_calls, opens + 1);
  // sql type 8: L4 and fourteen L fields up to offset 60.
  std::vector<unsigned char> sql(64, 0);
  Put<uint16_t>(sql, 0, 8);
  for (int off = 4; off <= 60; off += 4) Put<int32_t>(sql, size_t(off), off);
  EXPECT_GT(trace_write_record(TRACE_SQL, sql.data(), 64), 0);
  EXPECT_EQ(trace_write_record(TRACE_SQL, sql.data(), 0), 0);
  // 65534 would still fit the 16-bit length field of the header, yet the record is refused. The
  // exact file size checked below shows that neither this call nor the one with length 0 left any
  // bytes.
  std::vector<unsigned char> big(65534);
  EXPECT_EQ(trace_write_record(TRACE_SQL, big.data(), 65534), -1);

  // The file: the waiting process-start and host records first, oldest first.
  std::vector<unsigned char> f = FileBytes(path);
  std::string user = al_current_user();
  // Sixteen fixed bytes, then the user name and the program name, each with its NUL. A user name
  // of four letters gives 16 + 5 + 8 = 29.
  size_t start_len = 16 + user.size() + 1 + std::strlen("trctest") + 1;
  ASSERT_EQ(f.size(), (12 + start_len) + (12 + 12) + (12 + 24) + (12 + 64));
  // The header holds the host address at 0, the process id at 4, the category at 8 and the data
  // length at 10, 12 bytes in all.
  EXPECT_EQ(Be32(&f[4]), uint32_t(getpid()));
  EXPECT_EQ(Be16(&f[8]), 0);
  EXPECT_EQ(Be16(&f[10]), start_len);
  // Skips the process-start record (12 + start_len) and the host record (12 + 12), so s points at
  // the header of the sess record.
  const unsigned char *s = &f[12 + start_len + 24];
  EXPECT_EQ(Be16(s + 8), TRACE_SESS);
  EXPECT_EQ(Be16(s + 10), 24);
  uint32_t own = al_own_host_addr();
  // Compared as raw memory, without Be32: the address is in the file in the same byte order in
  // which al_own_host_addr returns it.
  EXPECT_EQ(std::memcmp(s, &own, 4), 0);
  EXPECT_EQ(Be32(s + 12 + 4), 0x01020304u);
  EXPECT_EQ(Be32(s + 12 + 12), 0xFFFFFFFEu);
  EXPECT_EQ(Be16(s + 12 + 18), 0x0C0D);
  EXPECT_STREQ(reinterpret_cast<const char *>(s + 12 + 20), "abc");
  const unsigned char *q = s + 12 + 24;
  EXPECT_EQ(Be16(q + 12), 8);
  EXPECT_EQ(Be32(q + 12 + 60), 60u);

  std::vector<Record> all = ReadAll();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(Get<uint16_t>(all[0].data, 0), TRACE_PROC_START);
  // The program name's position counts from byte 16, where the names begin, so it equals the
  // length of the user name with its NUL.
  uint16_t name_at = Get<uint16_t>(all[0].data, 4);
  EXPECT_EQ(name_at, user.size() + 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(all[0].data.data() + 16), user.c_str());
  EXPECT_STREQ(reinterpret_cast<const char *>(all[0].data.data() + 16 + name_at), "trctest");
  EXPECT_EQ(Get<int32_t>(all[0].data, 12) % 1000000, 0);  // milliseconds only
  EXPECT_EQ(Get<uint16_t>(all[1].data, 0), TRACE_PROC_HOST);
  EXPECT_EQ(Get<int32_t>(all[1].data, 8), 5);
  EXPECT_EQ(all[2].category, TRACE_SESS);
  EXPECT_EQ(all[2].pid, getpid());
  EXPECT_EQ(all[2].data, original);
  EXPECT_EQ(Get<int32_t>(all[3].data, 60), 60);

  // Records of a category whose mask is 0 are skipped; writes while reading fail.
  trace_set_mask(TRACE_SESS, 0);
  // The mask also works on reading: the sess record is still in the file, but only the other three
  // of the four come back.
  EXPECT_EQ(ReadAll().size(), 3u);
  uint32_t h;
  int32_t pid, len;
  int cat;
  void *d;
  ASSERT_GT(trace_read_record(&h, &pid, &cat, &d, &len), 0);
  EXPECT_EQ(trace_write_record(TRACE_SQL, sql.data(), 64), -1);
  vlat_close();
}

// Declared ahead because its definition needs Applied, which stands further down.
void TracingUnderWay();

TEST(TraceRecords, TimedRecordsAgainstTheThreshold) {
  TracingUnderWay();
  std::string path = NewTraceFile("timed.trc");
  for (int c = 0; c < TRACE_CATEGORIES; c++) trace_set_mask(c, 1);
  std::vector<unsigned char> rec(16, 0);
  Put<uint16_t>(rec, 0, 0);  // trans type 0: T4, L12, S16 (cut: 16 bytes hold T4 and L12)
  Put<int32_t>(rec, 12, 77);
  TraceTime now = trace_now();
  // Two seconds back puts the elapsed time between the thresholds used below: under 3000000
  // microseconds, so the first record is dropped, and over 1000000, so the second is written.
  TraceTime start = {now.sec - 2, now.nsec};
  trace_set_threshold(-5, TRACE_TRANS);
  EXPECT_EQ(trace_threshold(TRACE_TRANS), -1);
  ASSERT_NE(trace_store_pending(9, &start, rec.data(), 16), nullptr);
  trace_flush_pending(9);  // threshold off: nothing happens
  trace_set_threshold(3000000, TRACE_TRANS);
  trace_flush_pending(9);  // below the threshold: dropped
  EXPECT_TRUE(FileBytes(path).empty());
  ASSERT_NE(trace_store_pending(2, &start, rec.data(), 16), nullptr);
  trace_set_threshold(1000000, TRACE_TRANS);
  trace_flush_pending(2);
  trace_flush_pending(2);  // emptied
  std::vector<Record> all = ReadAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].category, TRACE_TRANS);
  // A timed record puts 8 bytes before the original: its own type at 0 and the elapsed
  // microseconds at 4. So 8 + 16 = 24, the value 77 moves from 12 to 20, and the time found below
  // moves from 4 to 12.
  ASSERT_EQ(all[0].data.size(), 24u);
  EXPECT_EQ(Get<uint16_t>(all[0].data, 0), TRACE_TIMED);
  EXPECT_GE(Get<int32_t>(all[0].data, 4), 2000000);
  EXPECT_EQ(Get<int32_t>(all[0].data, 8 + 12), 77);
  TraceTime *t = trace_record_time(TRACE_TRANS, all[0].data.data());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(t), all[0].data.data() + 12);
  std::vector<unsigned char> raw = FileBytes(path);
  EXPECT_EQ(Be16(&raw[12]), TRACE_TIMED);
  EXPECT_EQ(Be16(&raw[12 + 8]), 0);
  EXPECT_EQ(Be32(&raw[12 + 8 + 12]), 77u);
  trace_set_threshold(0, TRACE_TRANS);
}

TEST(TraceTimes, ConversionsAndRecordTimes) {
  struct {
    TraceTime later, earlier;
    int32_t us;
  } elapsed[] = {{{10, 500}, {9, 999999999}, 1}, {{5, 1999}, {5, 0}, 1}, {{3, 0}, {5, 0}, -2000000}, {{0, 0}, {0, 999}, 0}};
  // The first row fits times cut to whole microseconds before the subtraction: 1000000 + 0 -
  // 999999 = 1, while the real gap of 501 ns would cut to 0.
  for (const auto &e : elapsed) EXPECT_EQ(trace_elapsed_us(&e.later, &e.earlier), e.us);
  EXPECT_EQ(trace_seconds_to_us(1.5), 1500000);
  EXPECT_EQ(trace_seconds_to_us(0.0000019), 1);
  // Negative and NaN input both give -1, the value that stands for a threshold switched off.
  // Values too large for the result stop at INT32_MAX.
  EXPECT_EQ(trace_seconds_to_us(-0.5), -1);
  EXPECT_EQ(trace_seconds_to_us(std::nan("")), -1);
  EXPECT_EQ(trace_seconds_to_us(1e12), INT32_MAX);
  EXPECT_DOUBLE_EQ(trace_us_to_seconds(2500000), 2.5);

  struct {
    int category;
    uint16_t type;
    int offset;  // 0: no time
  } times[] = {{TRACE_PROC, 0, 8}, {TRACE_PROC, 1, 4}, {TRACE_PROC, 4, 4}, {TRACE_PROC, 2, 0}, {TRACE_SESS, 7, 4},
               {TRACE_SESS, 8, 0}, {TRACE_RETRY, 1, 4}, {TRACE_RETRY, 2, 0}, {TRACE_TRANS, 2, 0}, {TRACE_TRANS, 6, 4},
               {TRACE_SQL, 0, 0},  {TRACE_SQL, 9, 4},   {TRACE_SQL, 105, 4}, {TRACE_SQL, 100, 0}, {7, 1, 0}};
  // Only the type is filled in, so the category and the first two bytes alone decide the offset.
  // Zero can stand for a null result because the type itself occupies offset 0.
  for (const auto &c : times) {
    unsigned char rec[32] = {};
    std::memcpy(rec, &c.type, 2);
    auto *t = reinterpret_cast<unsigned char *>(trace_record_time(c.category, rec));
    EXPECT_EQ(t ? int(t - rec) : 0, c.offset) << c.category << "/" << c.type;
  }

  TraceTime t = {1700000000, 123456789};
  // The width picks the number of digits of the fraction, three by default, and the rest is cut
  // off, not rounded: 123456789 ns gives 1234 for four digits.
  EXPECT_EQ(std::string(trace_format_time(&t, "%s|%4s|%6s|%%")), "123|1234|123456|%");
  std::string full = trace_format_time(&t, nullptr);  // "%Y/%m/%d %T.%s"
  EXPECT_EQ(full.size(), 23u);
  // Day and hour depend on the time zone, so only year and month are compared. The length is 10 +
  // 1 + 8 + 4 = 23.
  EXPECT_EQ(full.substr(0, 8), "2023/11/");
  EXPECT_EQ(full.substr(19), ".123");
}

// Parses a text on top of all masks 0 and thresholds off, then normalises it.
std::string Applied(const char *text, int *result) {
  vlat_parse("=off");
  al_set_resource("vlat", text, 1);
  *result = vlat_apply_config();
  char buf[1024];
  al_get_resource("vlat", buf, sizeof buf);
  return buf;
}

// A process whose tracing has been on before: set up as a new program, then a first
// configuration writes the waiting records and registers the exit record, into a file of its own.
void TracingUnderWay() {
  vlat_reset_for_test();
  vlat_init(0);
  // The file is changed before the first configuration, so the waiting records land here and do
  // not upset the record counts of the case that follows.
  NewTraceFile("under_way.trc");
  int result;
  Applied("sql 1", &result);
  vlat_close();
}

// A plus widens the trace and a minus narrows it. Masks gain or lose bits: 011 minus 1 leaves 010.
// A plus can only lower a threshold and a minus only raise it, with off as the highest: from 2,
// "+sql th 3" stays at 2 and "-sql th 3" gives 3.
TEST(TraceConfig, LanguageAndNormalisedText) {
  NewTraceFile("config.trc");
  struct {
    const char *text;
    int result;
    const char *normalised;
  } cases[] = {
      {"sess 1 sql 011 th 1", 0, "all 0 sess 01 th off sql 011 th 1"},
      {"default", 0, "all 0 sess 01 th off sql 011 th 1"},
      {"default +trans 4 th 1.5", 0, "all 0 sess 01 th off trans 04 th 1.5 sql 011 th 1"},
      {"default -sql 1", 0, "all 0 sess 01 th off sql 010 th 1"},
      {"default +off", 0, "all 0 sess 01 th off sql 011 th 1"},
      {"default -off", 0, "all 0 sess 01 th off sql 011 th off"},
      {"all 0x1f th 2", 0, "all 0 sess 037 th 2 retry 037 th 2 trans 037 th 2 sql 037 th 2"},
      {"t 2 017", 0, "all 0 retry 017 th off"},
      {"type 9 5", 0, "all 0"},
      {"sql 1 th 2 +sql th 1", 0, "all 0 sql 01 th 1"},
      {"sql 1 th 2 +sql th 3", 0, "all 0 sql 01 th 2"},
      {"sql 1 th 2 -sql th 3", 0, "all 0 sql 01 th 3"},
      {"sql 1 th 2 -sql th 1", 0, "all 0 sql 01 th 2"},
      {"sql 1 th 2 -sql th off", 0, "all 0 sql 01 th off"},
      {"sql 1 th default sess 1 th default", 0, "all 0 sess 01 th off sql 01 th 1"},
      {"sql th .25 1", 0, "all 0 sql 01 th 0.25"},
      {"sess state 3 threshold 0", 0, "all 0 sess 03 th 0"},
      {"sess 1 retry 2", 0, "all 0 sess 01 th off retry 02 th off"},
      {"bogusword sql 1", 0, "all 0 sql 01 th off"},
      {"sql 1 th bogus sess 1", 1, "all 0 sql 01 th off"},
      {"sess", 1, "all 0"},
      {"sess 1 =", 1, "all 0 sess 01 th off"},
      {"sqlx 1", 1, "all 0"},
  };
  // The normalised text prints masks in octal (0x1f becomes 037) and the categories in a fixed
  // order, whatever the order of the input. On an error the clauses before it stay in force and
  // the later ones are not applied, as with "sql 1 th bogus sess 1".
  for (const auto &c : cases) {
    int result = -1;
    // Applied sets result as it runs, so this check has to come before the one on result.
    EXPECT_EQ(Applied(c.text, &result), c.normalised) << c.text;
    EXPECT_EQ(result, c.result) << c.text;
  }
}

TEST(TraceConfig, ChangesMarksAndTheLogClause) {
  TracingUnderWay();
  std::string path = NewTraceFile("marks.trc");
  int result;
  Applied("sql 1", &result);
  int configs = config_calls;
  Applied("sql 1", &result);  // no change: no record, no hook
  EXPECT_EQ(config_calls, configs);
  Applied("sql 3 'first mark'", &result);
  EXPECT_EQ(config_calls, configs + 1);
  // A text that is only a mark adds a mark record but no configuration record, which is why four
  // records and not five are expected below. The backslash itself stays in the text too.
  EXPECT_EQ(vlat_parse("\"second \\\" mark\""), 0);  // a quote behind a backslash stays in
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks[marks.size() - 2], "first mark");
  EXPECT_EQ(marks.back(), "second \\\" mark");
  // Applied starts from all masks 0, and with the proc mask at 0 ReadAll would skip these records.
  trace_set_mask(TRACE_PROC, 1);
  std::vector<Record> all = ReadAll();
  ASSERT_EQ(all.size(), 4u);  // the configuration "sql 1", the first mark, its configuration, the second mark
  EXPECT_EQ(Get<uint16_t>(all[0].data, 0), TRACE_PROC_CONFIG);
  EXPECT_STREQ(reinterpret_cast<const char *>(all[0].data.data() + 4), "sql 1");
  EXPECT_EQ(Get<uint16_t>(all[1].data, 0), TRACE_PROC_MARK);
  EXPECT_STREQ(reinterpret_cast<const char *>(all[1].data.data() + 14), "first mark");
  // The text starts at offset 14 and ends with a NUL, so the size is 14 + 10 + 1 = 25. In a
  // configuration record the text starts at 4.
  EXPECT_EQ(all[1].data.size(), 15 + std::strlen("first mark"));
  EXPECT_EQ(Get<uint16_t>(all[2].data, 0), TRACE_PROC_CONFIG);
  EXPECT_STREQ(reinterpret_cast<const char *>(all[2].data.data() + 4), "sql 3 'first mark'");
  EXPECT_STREQ(reinterpret_cast<const char *>(all[3].data.data() + 14), "second \\\" mark");

  std::string other = settings_test::SharedTree().scratch("other.trc");
  // The path is given once in quotes and once bare after the longer keyword. Either way the
  // resource receives it without quotes, and the clause that follows is still parsed.
  Applied(("log '" + other + "' sess 1").c_str(), &result);
  EXPECT_EQ(result, 0);
  char buf[1024];
  al_get_resource("vlatlog", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), other);
  Applied(("logfile " + path + " sess 2").c_str(), &result);
  al_get_resource("vlatlog", buf, sizeof buf);
  EXPECT_EQ(std::string(buf), path);
}

}  // namespace

namespace {

// Text lines: while the trace is on, each is a mark record of its time and text; while it is
// off, the print form writes to its stream and the plain form to the standard error stream.
TEST(TraceConfig, TextLinesAreMarksWhileTheTraceIsOn) {
  vlat_reset_for_test();
  vlat_init(1);
  std::string path = NewTraceFile("lines.trc");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlat_trace_write("ROLE: %s\n", "off"), 10);
  // A stream other than stderr keeps the two forms apart: the captured text below must hold the
  // ROLE line alone.
  FILE *sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  vlat_trace_print(sink, "PERM: %d\n", 7);
  // A stream open for update must be repositioned between writing and reading, and the text is at
  // its start.
  std::rewind(sink);
  char back[32] = {};
  ASSERT_NE(std::fgets(back, sizeof back, sink), nullptr);
  std::fclose(sink);
  EXPECT_STREQ(back, "PERM: 7\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ROLE: off\n");
  trace_set_mask(TRACE_PROC, 1);
  testing::internal::CaptureStderr();
  vlat_trace_write("ROLE: %s\n", "on");
  // Even with stderr passed as the stream nothing is printed there, because the proc mask now
  // turns the line into a record.
  vlat_trace_print(stderr, "PERM: %d\n", 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<std::string> texts;
  // The set-up can leave other proc records in the file, such as the process start, so only marks
  // are collected.
  for (const Record &r : ReadAll())
    if (r.category == TRACE_PROC && Get<uint16_t>(r.data, 0) == TRACE_PROC_MARK) {
      EXPECT_EQ(r.data.size(), 15 + std::strlen(reinterpret_cast<const char *>(r.data.data() + 14)));
      texts.emplace_back(reinterpret_cast<const char *>(r.data.data() + 14));
    }
  EXPECT_EQ(texts, (std::vector<std::string>{"ROLE: on\n", "PERM: 8\n"}));
  trace_set_mask(TRACE_PROC, 0);
  vlat_reset_for_test();
}

}  // namespace
