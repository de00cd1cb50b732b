// The zone-rule engine: TZif files under $VSE/lib/zoneinfo/, POSIX TZ strings (with the
// "posixrules" zone as template for strings without dates), the UTC rules, and the conversion of
// a time value with a zone record. Interfaces in al_tz_int.h.
#include <cstdio>
#include <cstring>

#include "base/al_path.h"
#include "base/al_tz_int.h"
#include "base/strm.h"

namespace {

// Builds a TzState from a TZif file or a POSIX TZ string and applies it to a time value. tz_load
// reads a file and hands the bytes to tz_decode; tz_parse works left to right with small parsers
// that return the position after their text, or null, and produces the same kind of transition
// table. tz_localsub therefore needs no knowledge of the source: it picks the type in force, and
// TimeSub does the calendar arithmetic. POSIX offsets count seconds west of UTC, TzType holds
// seconds east, hence the sign changes where types are filled.
constexpr int64_t kSecsPerDay = 86400;
constexpr int kDefaultRuleTime = 2 * 3600;
// Rules used when a POSIX string names no dates and "posixrules" cannot be loaded.
constexpr const char *kDefaultRules = ",M4.1.0,M10.5.0";

const int kMonLengths[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Rounds towards minus infinity, where C++ division rounds towards zero. Times before 1970 need
// this: second -1 gives day -1 and a remainder of 86399, that is 23:59:59 of the day before.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int32_t Be32(const unsigned char *p) {
  // Each byte is widened to unsigned before the shift, since a first byte of 0x80 or more would
  // not fit a signed int.
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

// Days since 1970-01-01 to year, month (0-11) and day of month.
void CivilFromDays(int64_t days, int64_t *year, int *mon, int *mday) {
  // Days are counted from 1 March of year 0, in eras of 400 years or 146097 days. With years
  // starting in March the leap day comes last and does not disturb the month lengths.
  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here, and five of them in a row from March or August have 153 days.
  // For day 0, doy is 306 and mp 10, which gives 1 January; January and February then belong to
  // the next calendar year, so 1969 becomes 1970.
  int64_t mp = (5 * doy + 2) / 153;
  *mday = int(doy - (153 * mp + 2) / 5 + 1);
  *mon = int(mp < 10 ? mp + 2 : mp - 10);
  *year = yoe + era * 400 + (*mon < 2);
}

// Breaks t + offset down, with the leap-second correction of the record.
void TimeSub(int32_t t, int32_t offset, const TzState *sp, struct tm *tm) {
  int32_t corr = 0;
  int hit = 0;
  // Searched from the newest entry back, as the latest correction not after t is the one that
  // applies.
  for (int i = sp ? sp->leapcnt - 1 : -1; i >= 0; --i) {
    const TzLeap &lp = sp->lsis[i];
    if (t < lp.trans) continue;
    if (t == lp.trans) {
      // A time exactly on an inserted leap second must show as second 60. The correction already
      // includes it, so the total falls back to second 59 and hit adds one. Entries that follow
      // each other second by second raise hit further, to 61 and so on.
      hit = i == 0 ? lp.corr > 0 : lp.corr > sp->lsis[i - 1].corr;
      if (hit)
        while (i > 0 && sp->lsis[i].trans == int64_t(sp->lsis[i - 1].trans) + 1 &&
               sp->lsis[i].corr == int64_t(sp->lsis[i - 1].corr) + 1) {
          ++hit;
          --i;
        }
    }
    corr = lp.corr;
    break;
  }
  int64_t total = int64_t(t) + offset - corr;
  int64_t days = FloorDiv(total, kSecsPerDay);
  int64_t rem = total - days * kSecsPerDay;
  tm->tm_hour = int(rem / 3600);
  tm->tm_min = int(rem / 60 % 60);
  tm->tm_sec = int(rem % 60) + hit;
  int64_t year;
  CivilFromDays(days, &year, &tm->tm_mon, &tm->tm_mday);
  tm->tm_year = int(year - 1900);
  tm->tm_wday = int(((days + 4) % 7 + 7) % 7);
  int yday = tm->tm_mday - 1;
  for (int m = 0; m < tm->tm_mon; ++m) yday += kMonLengths[IsLeap(year)][m];
  tm->tm_yday = yday;
  tm->tm_gmtoff = offset;
}

// ---------------------------------------------------------------------------------------------
// POSIX TZ strings

// End of a zone abbreviation: letters up to a digit, sign, ',' or the end; or "<...>".
const char *ZoneName(const char *p, const char **start, int *len) {
  if (*p == '<') {
    const char *q = ++p;
    while (*q && *q != '>') ++q;
    if (*q != '>') return nullptr;
    *start = p;
    *len = int(q - p);
    return q + 1;
  }
  const char *q = p;
  while (*q && !(*q >= '0' && *q <= '9') && *q != ',' && *q != '-' && *q != '+') ++q;
  *start = p;
  *len = int(q - p);
  return q;
}

const char *Number(const char *p, int *num, int min, int max) {
  if (!p || !(*p >= '0' && *p <= '9')) return nullptr;
  int n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    // Checked after each digit, so a long run of digits is refused before n can overflow.
    if (n > max) return nullptr;
  }
  if (n < min) return nullptr;
  *num = n;
  return p;
}

// hh[:mm[:ss]] with hours up to a week.
const char *Seconds(const char *p, int32_t *secs) {
  int n;
  // Gives the position after the time: "2:30" sets 7200 + 1800 = 9000 seconds.
  p = Number(p, &n, 0, 24 * 7 - 1);
  if (!p) return nullptr;
  *secs = n * 3600;
  if (*p == ':') {
    p = Number(p + 1, &n, 0, 59);
    if (!p) return nullptr;
    *secs += n * 60;
    if (*p == ':') {
      p = Number(p + 1, &n, 0, 60);  // a leap second may be given
      if (!p) return nullptr;
      *secs += n;
    }
  }
  return p;
}

// [+-]hh[:mm[:ss]]: seconds west of UTC.
const char *Offset(const char *p, int32_t *secs) {
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  p = Seconds(p, secs);
  if (p && neg) *secs = -*secs;
  return p;
}

// A day within a year at which the offset changes. week and mon are set for kind 'M' alone, with
// mon from 1 and week 5 meaning the last one; time is in seconds after local midnight.
struct Rule {
  char kind;  // 'J' Julian day 1-365, 'D' day of year 0-365, 'M' month.week.day
  int day, week, mon;
  int32_t time;
};

const char *ParseRule(const char *p, Rule *r) {
  if (*p == 'J') {
    r->kind = 'J';
    p = Number(p + 1, &r->day, 1, 365);
  } else if (*p == 'M') {
    r->kind = 'M';
    p = Number(p + 1, &r->mon, 1, 12);
    if (!p || *p++ != '.') return nullptr;
    p = Number(p, &r->week, 1, 5);
    if (!p || *p++ != '.') return nullptr;
    p = Number(p, &r->day, 0, 6);
  } else if (*p >= '0' && *p <= '9') {
    r->kind = 'D';
    p = Number(p, &r->day, 0, 365);
  } else {
    return nullptr;
  }
  if (!p) return nullptr;
  r->time = kDefaultRuleTime;
  if (*p == '/') p = Seconds(p + 1, &r->time);
  return p;
}

// The UTC time of a rule in a year, given the offset (seconds west) in force before it.
int64_t TransTime(int64_t janfirst, int year, const Rule &r, int32_t offset) {
  bool leap = IsLeap(year);
  int64_t value = janfirst;
  if (r.kind == 'J') {
    value += (r.day - 1) * kSecsPerDay;
    // Julian days leave out 29 February, so day 60 is 1 March in every year; in a leap year one
    // more day is needed to reach it.
    if (leap && r.day >= 60) value += kSecsPerDay;
  } else if (r.kind == 'D') {
    value += r.day * kSecsPerDay;
  } else {
    for (int m = 0; m < r.mon - 1; ++m) value += kMonLengths[leap][m] * kSecsPerDay;
    // Weekday of the first of the month (0 Sunday); 1970-01-01 was a Thursday.
    int first_wday = int(((FloorDiv(value, kSecsPerDay) + 4) % 7 + 7) % 7);
    int d = r.day - first_wday;
    if (d < 0) d += 7;
    for (int i = 1; i < r.week; ++i) {
      // Week 5 stops at the last such weekday that exists. For M10.5.0 in 2025, 1 October is a
      // Wednesday, so d runs 4, 11, 18, 25; 32 would leave the month, and the result is 26
      // October.
      if (d + 7 >= kMonLengths[leap][r.mon - 1]) break;
      d += 7;
    }
    value += d * kSecsPerDay;
  }
  // The offset is added because it counts westwards: 02:00 with "EST5" is 7200 + 18000 seconds, or
  // 07:00 UTC.
  return value + r.time + offset;
}

int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

// Takes the transition times of a loaded template (posixrules) over for other offsets.
void AdaptTemplate(TzState *sp, int32_t stdoffset, int32_t dstoffset) {
  int32_t their_std = 0, their_dst = 0;
  for (int i = 0; i < sp->timecnt; ++i)
    if (!sp->ttis[sp->types[i]].isdst) {
      their_std = -sp->ttis[sp->types[i]].gmtoff;
      break;
    }
  for (int i = 0; i < sp->timecnt; ++i)
    if (sp->ttis[sp->types[i]].isdst) {
      their_dst = -sp->ttis[sp->types[i]].gmtoff;
      break;
    }
  bool in_dst = false;  // before the first transition the template is in standard time
  for (int i = 0; i < sp->timecnt; ++i) {
    const TzType &tt = sp->ttis[sp->types[i]];
    // The types are renumbered to 0 for standard and 1 for daylight-saving time. The old ttis
    // entries are still read through tt, so they may be replaced only after the loop.
    sp->types[i] = uint8_t(tt.isdst ? 1 : 0);
    if (!tt.ttisgmt) {
      // A time given in local time moves with the difference between the offsets. Changes
      // between two daylight-saving offsets vanish: a POSIX string knows only one.
      if (in_dst && !tt.ttisstd)
        sp->ats[i] = Clamp32(int64_t(sp->ats[i]) + dstoffset - their_dst);
      else
        sp->ats[i] = Clamp32(int64_t(sp->ats[i]) + stdoffset - their_std);
    }
    // Updated after the shift, because a local transition time is measured with the offset in
    // force before it. With a template at 18000 seconds west and "CST6CDT", a change out of
    // standard time moves by 21600 - 18000 = 3600 seconds.
    if (tt.isdst)
      their_dst = -tt.gmtoff;
    else
      their_std = -tt.gmtoff;
    in_dst = tt.isdst != 0;
  }
  sp->ttis[0] = TzType{-stdoffset, 0, 0, 0, 0};
  sp->ttis[1] = TzType{-dstoffset, 1, 0, 0, 0};  // abbrind set by the caller
  sp->typecnt = 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZif files

int tz_decode(const unsigned char *buf, int32_t size, TzState *sp) {
  if (!buf || size < 44 || std::memcmp(buf, "TZif", 4) != 0) return -1;
  int32_t ttisgmtcnt = Be32(buf + 20), ttisstdcnt = Be32(buf + 24), leapcnt = Be32(buf + 28);
  int32_t timecnt = Be32(buf + 32), typecnt = Be32(buf + 36), charcnt = Be32(buf + 40);
  // These limits keep the loops below inside the arrays of TzState. The two indicator lists must
  // be absent or have one entry per type.
  if (leapcnt < 0 || leapcnt > TZ_MAX_LEAPS || typecnt <= 0 || typecnt > TZ_MAX_TYPES || timecnt < 0 ||
      timecnt > TZ_MAX_TIMES || charcnt < 0 || charcnt > TZ_MAX_CHARS ||
      (ttisstdcnt != typecnt && ttisstdcnt != 0) || (ttisgmtcnt != typecnt && ttisgmtcnt != 0))
    return -1;
  // Each transition takes 4 bytes for its time and 1 for its type, a type takes 6 and a leap
  // second 8. Data after this block is ignored.
  int64_t need = int64_t(timecnt) * 5 + typecnt * 6 + charcnt + leapcnt * 8 + ttisstdcnt + ttisgmtcnt;
  if (size - 44 < need) return -1;
  const unsigned char *p = buf + 44;
  // From here on sp is being overwritten, so after a later -1 it may hold parts of the rejected
  // data.
  sp->leapcnt = leapcnt;
  sp->timecnt = timecnt;
  sp->typecnt = typecnt;
  sp->charcnt = charcnt;
  for (int i = 0; i < timecnt; ++i, p += 4) {
    sp->ats[i] = Be32(p);
    // tz_localsub searches this table by halving, which needs strictly ascending times.
    if (i > 0 && sp->ats[i] <= sp->ats[i - 1]) return -1;
  }
  for (int i = 0; i < timecnt; ++i) {
    sp->types[i] = *p++;
    if (sp->types[i] >= typecnt) return -1;
  }
  for (int i = 0; i < typecnt; ++i, p += 6) {
    TzType &tt = sp->ttis[i];
    tt.gmtoff = Be32(p);
    tt.isdst = p[4];
    tt.abbrind = p[5];
    // An index equal to charcnt is accepted: it points at the terminating zero written below and
    // gives an empty abbreviation.
    if (tt.isdst > 1 || tt.abbrind > charcnt) return -1;
  }
  std::memcpy(sp->chars, p, size_t(charcnt));
  sp->chars[charcnt] = 0;
  p += charcnt;
  for (int i = 0; i < leapcnt; ++i, p += 8) {
    sp->lsis[i] = TzLeap{Be32(p), Be32(p + 4)};
    if (i > 0 && sp->lsis[i].trans <= sp->lsis[i - 1].trans) return -1;  // leap seconds in order
  }
  for (int i = 0; i < typecnt; ++i) {
    sp->ttis[i].ttisstd = ttisstdcnt ? *p++ : 0;
    if (sp->ttis[i].ttisstd > 1) return -1;
  }
  for (int i = 0; i < typecnt; ++i) {
    sp->ttis[i].ttisgmt = ttisgmtcnt ? *p++ : 0;
    if (sp->ttis[i].ttisgmt > 1) return -1;
  }
  return 0;
}

int tz_load(const char *name, TzState *sp) {
  if (!name || !*name) name = "localtime";
  if (*name == ':') ++name;
  char path[1025];
  bool check_access = name[0] == '/';
  if (check_access) {
    size_t n = std::strlen(name);
    if (n >= sizeof path) return -1;
    std::memcpy(path, name, n + 1);
  } else {
    const char *root = al_vse_dir();
    // 14 is the length of "/lib/zoneinfo/"; the comparison also leaves room for the terminating
    // zero.
    if (!root || !*root || std::strlen(root) + std::strlen(name) + 14 >= sizeof path) return -1;
    std::snprintf(path, sizeof path, "%s/lib/zoneinfo/%s", root, name);
    if (std::strchr(name, '.')) check_access = true;
  }
  if (check_access && strm_access(path, 4) != 0) return -1;
  STRM *s = sopen_default(path, "rb");
  if (!s) return -1;
  static unsigned char buf[TZ_BUFSIZE];
  int32_t got = 0;
  // A read may return less than was asked for, so reading goes on to the end of the file or a full
  // buffer. The largest block that tz_decode accepts is 4392 bytes with its header, so it fits.
  while (got < TZ_BUFSIZE) {
    int32_t n = sread(s, buf + got, TZ_BUFSIZE - got);
    if (n <= 0) break;
    got += n;
  }
  sclose(s);
  return tz_decode(buf, got, sp);
}

int tz_parse(const char *name, TzState *sp, bool lastditch) {
  const char *stdname, *dstname = nullptr;
  int stdlen, dstlen = 0;
  int32_t stdoffset = 0, dstoffset = 0;
  if (lastditch) {
    stdname = name;
    stdlen = int(std::strlen(name));
    name += stdlen;
    if (stdlen > TZ_NAME_MAX) stdlen = TZ_NAME_MAX;
  } else {
    name = ZoneName(name, &stdname, &stdlen);
    // The abbreviation needs at least three characters and an offset after it; a bare "EST" is
    // refused here.
    if (!name || stdlen < 3 || *name == 0) return -1;
    name = Offset(name, &stdoffset);
    if (!name) return -1;
  }
  // The template is loaded straight into sp. Where its transitions are replaced further down, its
  // leap seconds still remain in effect.
  bool have_template = tz_load("posixrules", sp) == 0;
  if (!have_template) sp->leapcnt = 0;
  if (*name) {
    name = ZoneName(name, &dstname, &dstlen);
    if (!name || dstlen < 3) return -1;
    if (*name && *name != ',' && *name != ';') {
      name = Offset(name, &dstoffset);
      if (!name) return -1;
    } else {
      // Without an offset of its own, daylight saving is one hour ahead of standard time:
      // "EST5EDT" gives 18000 and 14400 seconds west.
      dstoffset = stdoffset - 3600;
    }
    if (!*name && !have_template) name = kDefaultRules;
    if (*name == ',' || *name == ';') {
      Rule start, end;
      name = ParseRule(name + 1, &start);
      if (!name || *name++ != ',') return -1;
      name = ParseRule(name, &end);
      if (!name || *name) return -1;
      sp->typecnt = 2;
      // Type 0 is daylight saving and type 1 standard time here, the reverse of AdaptTemplate; the
      // values stored in types below follow this order.
      sp->ttis[0] = TzType{-dstoffset, 1, stdlen + 1, 0, 0};
      sp->ttis[1] = TzType{-stdoffset, 0, 0, 0, 0};
      sp->timecnt = 0;
      int64_t janfirst = 0;
      // At most 1 + 68 * 2 = 137 transitions arise, well within TZ_MAX_TIMES.
      for (int year = 1970; year <= 2037; ++year) {
        // Each change is stated in the local time before it, so the start is converted with the
        // standard offset and the end with the daylight-saving one.
        int64_t starttime = TransTime(janfirst, year, start, stdoffset);
        int64_t endtime = TransTime(janfirst, year, end, dstoffset);
        // In southern zones daylight saving ends earlier in the calendar year than it starts; the
        // pair is then stored in swapped order to keep the times ascending.
        bool end_first = starttime > endtime;
        if (year == 1970 && end_first) {
          // Daylight saving spans the turn of the year: it is in force before the first change.
          sp->ats[sp->timecnt] = INT32_MIN;
          sp->types[sp->timecnt++] = 0;
        }
        sp->ats[sp->timecnt] = Clamp32(end_first ? endtime : starttime);
        sp->types[sp->timecnt++] = end_first ? 1 : 0;
        sp->ats[sp->timecnt] = Clamp32(end_first ? starttime : endtime);
        sp->types[sp->timecnt++] = end_first ? 0 : 1;
        janfirst += (IsLeap(year) ? 366 : 365) * kSecsPerDay;
      }
    } else {
      if (*name) return -1;
      AdaptTemplate(sp, stdoffset, dstoffset);
      sp->ttis[1].abbrind = stdlen + 1;
    }
  } else {
    sp->typecnt = 1;
    sp->timecnt = 0;
    sp->ttis[0] = TzType{-stdoffset, 0, 0, 0, 0};
  }
  // Both names are stored with a terminating zero each. "EST5EDT" takes 8 bytes, and the second
  // name starts at stdlen + 1 = 4, the abbrind given to the daylight-saving type.
  sp->charcnt = stdlen + 1 + (dstname ? dstlen + 1 : 0);
  // Must come before the copies, as ZoneName sets no limit on the length of a name.
  if (size_t(sp->charcnt) > sizeof sp->chars) return -1;
  std::memcpy(sp->chars, stdname, size_t(stdlen));
  sp->chars[stdlen] = 0;
  if (dstname) {
    std::memcpy(sp->chars + stdlen + 1, dstname, size_t(dstlen));
    sp->chars[stdlen + 1 + dstlen] = 0;
  }
  return 0;
}

void tz_gmt_load(TzState *sp) {
  // The last resort cannot fail: the text "GMT" becomes the only type, with offset 0 and no
  // transitions.
  if (tz_load("GMT", sp) != 0) tz_parse("GMT", sp, true);
}

// ---------------------------------------------------------------------------------------------
// Conversion with a record

void tz_localsub(int32_t t, const TzState *sp, struct tm *tm) {
  int i = 0;
  if (sp->timecnt == 0 || t < sp->ats[0]) {
    // Before the first transition: the first standard-time type.
    while (i < sp->typecnt && sp->ttis[i].isdst) ++i;
    if (i >= sp->typecnt) i = 0;
  } else {
    // ats[0] is known not to be after t, so the search starts at 1 and lo - 1 is a valid index.
    // With times 100, 200, 300 and t = 200, lo ends at 2 and types[1] applies: a transition counts
    // from its own second on.
    int lo = 1, hi = sp->timecnt;  // first transition after t
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (t < sp->ats[mid])
        hi = mid;
      else
        lo = mid + 1;
    }
    i = sp->types[lo - 1];
  }
  const TzType &tt = sp->ttis[i];
  TimeSub(t, tt.gmtoff, sp, tm);
  tm->tm_isdst = tt.isdst;
  tm->tm_zone = &sp->chars[tt.abbrind];
}

void tz_gmtsub(int32_t t, const TzState *sp, struct tm *tm) {
  TimeSub(t, 0, sp, tm);
  tm->tm_isdst = 0;
  // The first abbreviation of the record serves as the zone name, whatever types it holds.
  tm->tm_zone = sp->chars;
}
