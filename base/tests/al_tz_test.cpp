// Time zones: conversions against Debian's zone files and zdump, POSIX TZ strings, the choice
// and remembering of the zone, broken-down time to time value in gaps and overlaps, and refused
// zone files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_tz.h"
#include "base/al_tz_int.h"
#include "base/al_user.h"
#include "tests/test_util.h"
#include "tests/captured_log.h"

namespace fs = std::filesystem;
using ntv_test::TempDir;

namespace {

const char *kZoneDir = "/usr/share/zoneinfo";

// Both hemispheres, many changes, half and quarter hours, negative daylight saving, no DST.
const char *kZones[] = {"Europe/Amsterdam", "America/New_York",  "Australia/Sydney", "America/Sao_Paulo",
                        "Asia/Kolkata",     "Asia/Tokyo",        "Pacific/Auckland", "Europe/Moscow",
                        "Africa/Casablanca", "America/St_Johns", "Pacific/Chatham",  "Europe/Dublin",
                        "Antarctica/Troll", "America/Santiago",  "Asia/Tehran",      "Pacific/Apia",
                        "America/Argentina/Buenos_Aires",        "Europe/London",    "right/UTC"};

const char *setting_text = "";
const char *TestSetting(const char *name) {
  return std::strcmp(name, "timezone") == 0 ? setting_text : al_user_setting_default(name);
}

std::vector<std::string> &messages = ntv_test::CapturedMessages();

void CopyZone(const std::string &root, const char *zone, const char *as = nullptr) {
  fs::path dst = fs::path(root) / "lib/zoneinfo" / (as ? as : zone);
  fs::create_directories(dst.parent_path());
  fs::copy_file(fs::path(kZoneDir) / zone, dst, fs::copy_options::overwrite_existing);
}

// A test installation with a sample of Debian's zone files.
class TzTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir();
    for (const char *z : kZones) CopyZone(root_->path(), z);
    for (const char *z : {"GMT", "UTC", "posixrules", "America/Chicago"}) CopyZone(root_->path(), z);
    CopyZone(root_->path(), "Asia/Tokyo", "localtime");
    setenv("VSE", root_->path().c_str(), 1);
    al_set_vse_dir(root_->path().c_str());
    al_user_setting = TestSetting;
  }
  static void TearDownTestSuite() {
    al_user_setting = al_user_setting_default;
    delete root_;
  }
  // Each case starts from the zone state of a new program and leaves the C library's zone as it
  // found it: glibc keeps the rules of the last TZ it read (e.g. right/UTC, whose leap seconds
  // move timegm) until tzset runs again.
  void SetUp() override {
    al_tz_reset_for_test();
    setting_text = "";
  }
  void TearDown() override {
    ntv_test::StopCapturingLog();
    tz_.restore();
    tzset();
    al_tz_reset_for_test();
  }

  static void UseZone(const char *name) {
    al_settz(name);
    al_tzset();
  }
  // glibc's local time of t under the TZ value tz.
  static struct tm GlibcLocal(const std::string &tz, time_t t) {
    setenv("TZ", tz.c_str(), 1);
    tzset();
    struct tm r;
    localtime_r(&t, &r);
    return r;
  }
  static TempDir *root_;
  ntv_test::SavedEnv tz_{"TZ"};
};
TempDir *TzTest::root_;

void ExpectSameLocal(const struct tm &got, const struct tm &want, const std::string &what) {
  EXPECT_EQ(got.tm_gmtoff, want.tm_gmtoff) << what;
  EXPECT_EQ(got.tm_isdst, want.tm_isdst) << what;
  EXPECT_STREQ(got.tm_zone, want.tm_zone) << what;
  EXPECT_EQ(got.tm_year, want.tm_year) << what;
  EXPECT_EQ(got.tm_yday, want.tm_yday) << what;
  EXPECT_EQ(got.tm_mon, want.tm_mon) << what;
  EXPECT_EQ(got.tm_mday, want.tm_mday) << what;
  EXPECT_EQ(got.tm_wday, want.tm_wday) << what;
  EXPECT_EQ(got.tm_hour * 3600 + got.tm_min * 60 + got.tm_sec, want.tm_hour * 3600 + want.tm_min * 60 + want.tm_sec)
      << what;
}

TEST_F(TzTest, EveryTransitionFrom1970To2037AgreesWithZdump) {
  std::regex line(R"(^\S+\s+\w{3} (\w{3})\s+(\d+) (\d\d):(\d\d):(\d\d) (\d+) UT = .* (\S+) isdst=(\d) gmtoff=(-?\d+)$)");
  const char *months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (const char *zone : kZones) {
    std::string cmd = std::string("zdump -v -c 1970,2038 ") + kZoneDir + "/" + zone;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p) << cmd;
    UseZone(zone);
    char buf[512];
    int checked = 0;
    while (fgets(buf, sizeof buf, p)) {
      std::string s(buf);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      std::smatch m;
      if (!std::regex_match(s, m, line)) continue;
      struct tm ut = {};
      ut.tm_mon = int((std::strstr(months, m[1].str().c_str()) - months) / 3);
      ut.tm_mday = std::stoi(m[2]);
      ut.tm_hour = std::stoi(m[3]);
      ut.tm_min = std::stoi(m[4]);
      ut.tm_sec = std::stoi(m[5]);
      ut.tm_year = std::stoi(m[6]) - 1900;
      time_t t = timegm(&ut);
      if (t < 0 || t > INT32_MAX) continue;
      int32_t t32 = int32_t(t);
      struct tm *lt = al_localtime(&t32);
      EXPECT_EQ(lt->tm_gmtoff, std::stol(m[9])) << zone << ": " << s;
      EXPECT_EQ(lt->tm_isdst, std::stoi(m[8])) << zone << ": " << s;
      EXPECT_EQ(std::string(lt->tm_zone), m[7].str()) << zone << ": " << s;
      checked++;
    }
    pclose(p);
    bool changes = std::strcmp(zone, "Asia/Kolkata") && std::strcmp(zone, "Asia/Tokyo") && std::strcmp(zone, "right/UTC");
    if (changes) {
      EXPECT_GT(checked, 4) << zone;
    }
  }
}

TEST_F(TzTest, LocalTimeAndUtcAgreeWithGlibcAtSampledTimes) {
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return int32_t(seed >> 32);
  };
  const char *saved_tz = std::getenv("TZ");
  for (const char *zone : kZones) {
    UseZone(zone);
    for (int i = 0; i < 300; i++) {
      int32_t t = next();
      if (i == 0) t = 915148822;  // the leap second at the end of 1998 in right/UTC
      struct tm want = GlibcLocal(std::string(":") + kZoneDir + "/" + zone, t);
      ExpectSameLocal(*al_localtime(&t), want, std::string(zone) + " t=" + std::to_string(t));
      if (std::strncmp(zone, "right/", 6) == 0) continue;  // glibc's gmtime applies its leap seconds
      struct tm g;
      time_t tt = t;
      gmtime_r(&tt, &g);
      struct tm *ours = al_gmtime(&t);
      g.tm_zone = "GMT";
      ExpectSameLocal(*ours, g, "gmtime t=" + std::to_string(t));
    }
  }
  if (saved_tz)
    setenv("TZ", saved_tz, 1);
  else
    unsetenv("TZ");
}

TEST_F(TzTest, PosixStringsAgreeWithGlibc) {
  const char *rules[] = {"EST5EDT,M3.2.0,M11.1.0", "AEST-10AEDT,M10.1.0,M4.1.0/3", "<+0330>-3:30",
                         "XXX3YYY,J60/2,J300/2", "ABC-1DEF-2:30,60/1:30,300", "NZST-12NZDT,M9.5.0,M4.1.0/3"};
  for (const char *tz : rules) {
    EXPECT_EQ(al_tzvalid(tz), 1) << tz;
    UseZone(tz);
    for (int32_t t = 0; t < 2145916800; t += 86400 * 7 + 3607) {
      struct tm want = GlibcLocal(tz, t);
      struct tm got = *al_localtime(&t);
      ExpectSameLocal(got, want, std::string(tz) + " t=" + std::to_string(t));
      if (got.tm_gmtoff != want.tm_gmtoff) break;
    }
  }
  unsetenv("TZ");
}

// A string without dates takes the transitions of "posixrules" (here New York's) over, moved to its
// own offsets; without that file it uses the rules ",M4.1.0,M10.5.0".
TEST_F(TzTest, StringWithoutDatesFollowsPosixrules) {
  std::vector<struct tm> ny;
  const int32_t step = 86400 * 5 + 1234;
  UseZone("America/New_York");
  for (int32_t t = 0; t < 2145916800; t += step) ny.push_back(*al_localtime(&t));
  UseZone("ABC6DEF");
  for (int32_t t = 0; t < 2145916800; t += step) {
    const struct tm &want = ny[size_t(t / step)];
    int32_t later = t + 3600;  // the same wall-clock changes, one hour later in UTC
    struct tm *got = al_localtime(&later);
    ASSERT_EQ(got->tm_isdst, want.tm_isdst) << t;
    ASSERT_EQ(got->tm_gmtoff, want.tm_gmtoff - 3600) << t;
    ASSERT_STREQ(got->tm_zone, want.tm_isdst ? "DEF" : "ABC");
  }
  TempDir bare;
  al_set_vse_dir(bare.path().c_str());
  UseZone("ABC5DEF");
  struct tm probe = {};
  probe.tm_year = 121;
  probe.tm_mon = 3;  // 4 April 2021 is the first Sunday of April
  probe.tm_mday = 4;
  probe.tm_hour = 2;
  int32_t at = int32_t(timegm(&probe)) + 5 * 3600 - 1;  // 01:59:59 EST
  EXPECT_EQ(al_localtime(&at)->tm_isdst, 0);
  at += 1;
  EXPECT_EQ(al_localtime(&at)->tm_isdst, 1);
  al_set_vse_dir(root_->path().c_str());
}

TEST_F(TzTest, ZoneNameIsKeptAndChosen) {
  std::string sixty(60, 'x');
  al_settz(sixty.c_str());
  char buf[AL_TZ_NAME_MAX + 1];
  al_gettz(buf);
  EXPECT_EQ(std::string(buf), std::string(50, 'x'));
  char small[8];
  EXPECT_EQ(al_gettz_n(small, sizeof small), -1);  // cut to the buffer, and said so
  EXPECT_EQ(std::string(small), std::string(7, 'x'));
  EXPECT_EQ(al_gettz_n(buf, sizeof buf), 0);

  // A leading ':' names a file only.
  EXPECT_EQ(al_tzvalid("XYZ3ABC"), 1);
  EXPECT_EQ(al_tzvalid(":XYZ3ABC"), 0);
  EXPECT_EQ(al_tzvalid(":Europe/Amsterdam"), 1);
  EXPECT_EQ(al_tzvalid("Nowhere/Zone"), 0);
  int32_t t = 1700000000;
  UseZone(":XYZ3ABC");  // unknown: UTC rules
  EXPECT_EQ(al_localtime(&t)->tm_gmtoff, 0);
  EXPECT_STREQ(al_localtime(&t)->tm_zone, "GMT");

  // The setting fills an empty zone name.
  setting_text = "Asia/Kolkata";
  UseZone("");
  EXPECT_EQ(al_localtime(&t)->tm_gmtoff, 19800);
  al_gettz(buf);
  EXPECT_STREQ(buf, "Asia/Kolkata");

  // Empty name and empty setting: the "localtime" file (a copy of Tokyo), else UTC.
  setting_text = "";
  UseZone("");
  EXPECT_EQ(al_localtime(&t)->tm_gmtoff, 9 * 3600);
  EXPECT_STREQ(al_tz_abbr(0), "JST");
  fs::path local = fs::path(root_->path()) / "lib/zoneinfo/localtime";
  fs::rename(local, local.string() + ".away");
  UseZone("Europe/Amsterdam");
  UseZone("");
  EXPECT_EQ(al_localtime(&t)->tm_gmtoff, 0);
  fs::rename(local.string() + ".away", local);
}

TEST_F(TzTest, UnchangedNameLoadsTheFileOnce) {
  CopyZone(root_->path(), "Asia/Tokyo", "Test/Changing");
  UseZone("Test/Changing");
  int32_t t = 1700000000;
  EXPECT_EQ(al_localtime(&t)->tm_gmtoff, 9 * 3600);
  CopyZone(root_->path(), "Asia/Kolkata", "Test/Changing");
  al_tzset();
  EXPECT_EQ(al_localtime(&t)->tm_gmtoff, 9 * 3600);
  UseZone("GMT");
  UseZone("Test/Changing");
  EXPECT_EQ(al_localtime(&t)->tm_gmtoff, 19800);
}

struct tm Fields(int y, int mo, int d, int h, int mi, int s, int isdst) {
  struct tm r = {};
  r.tm_year = y - 1900;
  r.tm_mon = mo - 1;
  r.tm_mday = d;
  r.tm_hour = h;
  r.tm_min = mi;
  r.tm_sec = s;
  r.tm_isdst = isdst;
  return r;
}

int32_t Utc(int y, int mo, int d, int h, int mi) {
  struct tm r = Fields(y, mo, d, h, mi, 0, 0);
  return int32_t(timegm(&r));
}

TEST_F(TzTest, MktimeRoundTripsAndNormalises) {
  for (const char *zone : {"Europe/Amsterdam", "Australia/Sydney", "America/St_Johns", "Asia/Tokyo"}) {
    UseZone(zone);
    for (int32_t t = 86400 * 400; t < 2140000000; t += 86400 * 13 + 4567) {
      struct tm lt = *al_localtime(&t);
      ASSERT_EQ(al_mktime(&lt), t) << zone << " " << t;
      lt.tm_isdst = -1;
      int32_t back = al_mktime(&lt);
      if (back != t) {  // only the repeated hour of an overlap may give the other instant
        EXPECT_EQ(std::abs(back - t), 3600) << zone << " " << t;
      }
    }
  }
  UseZone("Europe/Amsterdam");
  struct tm a = Fields(2007, 2, 30, 12, 0, 0, -1), b = Fields(2007, 3, 2, 12, 0, 0, -1);
  EXPECT_EQ(al_mktime(&a), al_mktime(&b));
  EXPECT_EQ(a.tm_mon, 2);
  EXPECT_EQ(a.tm_mday, 2);
  struct tm c = Fields(2020, 1, 1, 0, 0, -1, -1);  // one second before 2020
  EXPECT_EQ(al_mktime(&c), Utc(2019, 12, 31, 23, 0) - 1);
  struct tm d = Fields(2019, 13, 400, 0, 0, 0, 0);  // month 13 and day 400 carry into 2021
  EXPECT_EQ(al_timegm(&d), Utc(2021, 2, 3, 0, 0));
  struct tm e = Fields(2020, 1, 1, 0, 0, 0, 1);
  EXPECT_EQ(al_timegm(&e), Utc(2020, 1, 1, 0, 0));
  EXPECT_EQ(e.tm_isdst, 0);
}

TEST_F(TzTest, MktimeInGapsAndOverlaps) {
  UseZone("Europe/Amsterdam");
  struct Case {
    struct tm in;
    int32_t want;
    int isdst_out;
  } cases[] = {
      // 2021-03-28 02:30 does not exist.
      {Fields(2021, 3, 28, 2, 30, 0, -1), -1, 0},
      {Fields(2021, 3, 28, 2, 30, 0, 0), Utc(2021, 3, 28, 1, 30), 1},
      {Fields(2021, 3, 28, 2, 30, 0, 1), Utc(2021, 3, 28, 0, 30), 0},
      // 2021-10-31 02:30 happens twice.
      {Fields(2021, 10, 31, 2, 30, 0, 0), Utc(2021, 10, 31, 1, 30), 0},
      {Fields(2021, 10, 31, 2, 30, 0, 1), Utc(2021, 10, 31, 0, 30), 1},
      {Fields(2021, 10, 31, 2, 30, 0, 5), Utc(2021, 10, 31, 0, 30), 1},
      // Winter time asked for in summer and the other way round.
      {Fields(2021, 7, 1, 12, 0, 0, 0), Utc(2021, 7, 1, 11, 0), 1},
      {Fields(2021, 1, 15, 12, 0, 0, 1), Utc(2021, 1, 15, 10, 0), 0},
      // Days on which the offset changes, after the change.
      {Fields(2021, 10, 31, 12, 0, 0, -1), Utc(2021, 10, 31, 11, 0), 0},
      {Fields(2021, 3, 28, 12, 0, 0, -1), Utc(2021, 3, 28, 10, 0), 1},
      {Fields(2021, 3, 28, 1, 0, 0, -1), Utc(2021, 3, 28, 0, 0), 0},
  };
  for (Case &c : cases) {
    struct tm in = c.in;
    EXPECT_EQ(al_mktime(&in), c.want) << al_asctime(&c.in);
    if (c.want != -1) {
      EXPECT_EQ(in.tm_isdst, c.isdst_out) << al_asctime(&c.in);
    }
  }
  struct tm twice = Fields(2021, 10, 31, 2, 30, 0, -1);
  int32_t r = al_mktime(&twice);
  EXPECT_TRUE(r == Utc(2021, 10, 31, 0, 30) || r == Utc(2021, 10, 31, 1, 30)) << r;
}

// The instants around every month boundary of every zone, against Python's zoneinfo: with the
// daylight-saving flag unknown and with the flag the instant has. A first guess in the
// neighbouring month with another offset must still be corrected to the right instant.
TEST_F(TzTest, MktimeAtMonthBoundariesAgreesWithZoneinfo) {
  // An installation whose zone directory is the system's (zone names are kept to 50 characters).
  TempDir all;
  fs::create_directories(fs::path(all.path()) / "lib");
  fs::create_directory_symlink(kZoneDir, fs::path(all.path()) / "lib/zoneinfo");
  al_set_vse_dir(all.path().c_str());
  std::string cmd = std::string("python3 ") + NTV_SOURCE_DIR + "/base/tests/mktime_expectations.py " + kZoneDir;
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p) << cmd;
  char line[256];
  std::string zone;
  int zones = 0, checked = 0, failed = 0;
  while (fgets(line, sizeof line, p)) {
    if (line[0] == 'Z') {
      line[std::strcspn(line, "\n")] = 0;
      zone = line + 2;
      UseZone(zone.c_str());
      ++zones;
      continue;
    }
    int y, mo, kind;
    long long want;
    ASSERT_EQ(std::sscanf(line, "%d %d %d %lld", &y, &mo, &kind, &want), 4) << line;
    struct tm f = kind == 0 ? Fields(y, mo, 1, 0, 0, -1, 0) : Fields(y, mo, 1, 0, kind == 1 ? 0 : 59, 59, 0);
    timegm(&f);  // the fields of the second before the month, as a calendar has them
    int32_t t32 = int32_t(want);
    int isdst = al_localtime(&t32)->tm_isdst;
    for (int flag : {-1, isdst}) {
      struct tm in = f;
      in.tm_isdst = flag;
      int32_t got = al_mktime(&in);
      ++checked;
      if (got != want && ++failed <= 20) {
        ADD_FAILURE() << zone << " " << y << "-" << mo << " kind " << kind << " isdst " << flag << ": " << got
                      << ", zoneinfo " << want;
      }
    }
  }
  EXPECT_EQ(pclose(p), 0);
  // The first guesses of these lie in the neighbouring month with another offset.
  UseZone("Africa/Cairo");
  struct tm cairo = Fields(1970, 5, 1, 0, 59, 59, -1);
  EXPECT_EQ(al_mktime(&cairo), 10364399);
  UseZone("America/St_Johns");
  struct tm st_johns = Fields(1990, 4, 1, 0, 0, 59, 0);
  EXPECT_EQ(al_mktime(&st_johns), 638940659);
  al_set_vse_dir(root_->path().c_str());
  EXPECT_GT(zones, 300);
  EXPECT_GT(checked, 1000000);
  EXPECT_EQ(failed, 0);
}

TEST_F(TzTest, MktimeOutOfRangeReportsAndFails) {
  UseZone("Europe/Amsterdam");
  ntv_test::CaptureLog();
  struct tm far = Fields(2100, 6, 1, 0, 0, 0, -1);
  EXPECT_EQ(al_mktime(&far), -1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "year...didn't change anymore, guess=2147483647 g=Tue Jan 19 04:14:07 2038\n");
  messages.clear();
  struct tm feb = Fields(2038, 2, 1, 0, 0, 0, -1);
  EXPECT_EQ(al_mktime(&feb), -1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "month..Didn't change anything, guess=2147483647 g=Tue Jan 19 04:14:07 2038\n");
  messages.clear();
  struct tm early = Fields(1800, 1, 1, 0, 0, 0, -1);
  EXPECT_EQ(al_timegm(&early), -1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "year...didn't change anymore, guess=-2147483648 g=Fri Dec 13 20:45:52 1901\n");
  struct tm huge = Fields(2000, 1, 1, 0, 0, 0, -1);
  huge.tm_year = INT32_MAX;
  huge.tm_mon = 12;  // carrying the month overflows the year
  EXPECT_EQ(al_mktime(&huge), -1);
}

TEST_F(TzTest, AsctimeText) {
  struct tm t = Fields(2007, 12, 14, 9, 5, 3, 0);
  t.tm_wday = 5;
  EXPECT_STREQ(al_asctime(&t), "Fri Dec 14 09:05:03 2007\n");
  t.tm_mon = 12;
  t.tm_wday = -1;
  EXPECT_STREQ(al_asctime(&t), "??? ??? 14 09:05:03 2007\n");
  UseZone("GMT");
  int32_t zero = 0;
  EXPECT_STREQ(al_ctime(&zero), "Thu Jan  1 00:00:00 1970\n");
}

// Zone files whose counts overrun the record's limits or the data are refused.
TEST_F(TzTest, MalformedZoneFilesAreRefused) {
  std::string good = ntv_test::ReadFile(std::string(kZoneDir) + "/Europe/Amsterdam");
  static TzState st;
  ASSERT_EQ(tz_decode(reinterpret_cast<const unsigned char *>(good.data()), int32_t(good.size()), &st), 0);
  auto put32 = [](std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = char(v >> (24 - 8 * i));
  };
  struct Case {
    const char *what;
    size_t at;  // -1: cut the data to `value` bytes
    uint32_t value;
  } cases[] = {
      {"too many transitions", 32, 371}, {"negative transition count", 32, 0x80000000u},
      {"too many types", 36, 257},       {"no types", 36, 0},
      {"too many characters", 40, 51},   {"too many leap seconds", 28, 51},
      {"std count not type count", 24, 3}, {"bad magic", 0, 0x545a6966u + 1},
      {"cut short", size_t(-1), 300},    {"header only", size_t(-1), 44},
  };
  for (const Case &c : cases) {
    std::string bad = good;
    if (c.at == size_t(-1))
      bad.resize(c.value);
    else
      put32(bad, c.at, c.value);
    EXPECT_EQ(tz_decode(reinterpret_cast<const unsigned char *>(bad.data()), int32_t(bad.size()), &st), -1) << c.what;
  }
  // A type index beyond the types, and an abbreviation index beyond the characters.
  int32_t timecnt = 0, typecnt = 0;
  for (int i = 0; i < 4; i++) {
    timecnt = timecnt << 8 | uint8_t(good[32 + i]);
    typecnt = typecnt << 8 | uint8_t(good[36 + i]);
  }
  std::string bad = good;
  bad[44 + timecnt * 4] = char(typecnt);
  EXPECT_EQ(tz_decode(reinterpret_cast<const unsigned char *>(bad.data()), int32_t(bad.size()), &st), -1);
  bad = good;
  bad[44 + timecnt * 5 + 5] = char(100);
  EXPECT_EQ(tz_decode(reinterpret_cast<const unsigned char *>(bad.data()), int32_t(bad.size()), &st), -1);

  // End to end: a cut file is not a valid zone and falls back to UTC.
  ntv_test::WriteFile(root_->path() + "/lib/zoneinfo/Cut", good.substr(0, 500));
  EXPECT_EQ(al_tzvalid("Cut"), 0);
  UseZone("Cut");
  int32_t t = 1700000000;
  EXPECT_EQ(al_localtime(&t)->tm_gmtoff, 0);
}

// TZif data (version 1) of the given transitions, types (offset, isdst) and leap seconds.
std::string TzifData(const std::vector<std::pair<int32_t, uint8_t>> &times,
                     const std::vector<std::pair<int32_t, uint8_t>> &types,
                     const std::vector<std::pair<int32_t, int32_t>> &leaps) {
  std::string d = "TZif";
  d.append(16, '\0');
  auto put32 = [&d](uint32_t v) {
    for (int i = 0; i < 4; i++) d += char(v >> (24 - 8 * i));
  };
  for (uint32_t n : {0u, 0u, uint32_t(leaps.size()), uint32_t(times.size()), uint32_t(types.size()), 4u}) put32(n);
  for (auto &t : times) put32(uint32_t(t.first));
  for (auto &t : times) d += char(t.second);
  for (auto &t : types) {
    put32(uint32_t(t.first));
    d += char(t.second);
    d += '\0';
  }
  d.append("ABC", 4);
  for (auto &l : leaps) {
    put32(uint32_t(l.first));
    put32(uint32_t(l.second));
  }
  return d;
}

// Offsets and leap seconds at the ends of 32 bits: refused or computed without overflow.
TEST_F(TzTest, ExtremeOffsetsAndLeapSecondsDoNotOverflow) {
  // Two local-time types 4e9 s apart: asking for the other daylight-saving state shifts by their
  // difference, which no 32-bit value holds.
  fs::create_directories(root_->path() + "/lib/zoneinfo/Test");
  ntv_test::WriteFile(root_->path() + "/lib/zoneinfo/Test/Far",
                      TzifData({{-2000000000, 0}, {2000000000, 1}}, {{-2000000000, 0}, {2000000000, 1}}, {}));
  UseZone("Test/Far");
  int32_t t = 1000000000;
  struct tm lt = *al_localtime(&t);
  EXPECT_EQ(lt.tm_gmtoff, -2000000000);
  lt.tm_isdst = 1;
  al_mktime(&lt);  // whatever it finds, it must not overflow
  lt = *al_localtime(&t);
  EXPECT_EQ(al_mktime(&lt), t);

  // Leap seconds out of order are refused.
  std::string unordered = TzifData({}, {{0, 0}}, {{200, 1}, {100, 2}});
  static TzState st;
  EXPECT_EQ(tz_decode(reinterpret_cast<const unsigned char *>(unordered.data()), int32_t(unordered.size()), &st), -1);
  std::string ordered = TzifData({}, {{0, 0}}, {{100, 1}, {200, 2}});
  EXPECT_EQ(tz_decode(reinterpret_cast<const unsigned char *>(ordered.data()), int32_t(ordered.size()), &st), 0);
  // A run of leap seconds whose correction before it is the largest 32-bit value.
  st.leapcnt = 3;
  st.lsis[0] = TzLeap{98, INT32_MAX};
  st.lsis[1] = TzLeap{99, 1};
  st.lsis[2] = TzLeap{100, 2};
  struct tm out;
  tz_localsub(100, &st, &out);
  EXPECT_EQ(out.tm_sec, 100 - 2 - 60 + 2);  // 38 s past the minute, and the two leap seconds shown
  st.lsis[0] = TzLeap{INT32_MAX, 1};  // a transition at the largest time before a later one
  st.lsis[1] = TzLeap{100, 2};
  st.leapcnt = 2;
  tz_localsub(100, &st, &out);
  EXPECT_EQ(out.tm_sec, 100 - 2 - 60 + 1);
}

int CrtChild(void *) {
  al_set_tool_mode();
  setenv("TZ", ":/usr/share/zoneinfo/Australia/Sydney", 1);
  al_tzset();
  int32_t t = 1700000000;
  struct tm *tm = al_localtime(&t);
  if (tm->tm_gmtoff != 11 * 3600) return 1;
  struct tm copy = *tm;
  if (al_mktime(&copy) != t) return 2;
  return 0;
}

TEST_F(TzTest, ToolModeUsesTheCRunTime) { EXPECT_EQ(ntv_test::RunInChild(CrtChild, nullptr), 0); }

}  // namespace
