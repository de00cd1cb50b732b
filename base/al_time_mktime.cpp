// Broken-down time to time value (al_mktime, al_timegm): normalise the fields, search for a time
// value whose conversion has the target's year and month, correct by the remaining difference,
// and retry with the other daylight-saving state when the flag given does not fit.
#include <cstring>

#include "base/al_log.h"
#include "base/al_clock.h"
#include "base/al_tz.h"
#include "base/al_tz_int.h"
#include "base/al_user.h"

namespace {

using ConvertFn = bool (*)(int64_t t, struct tm *tm);

constexpr int64_t kYearStep = 31536000;  // 365 days
constexpr int64_t kMonthStep = 2419200;  // 28 days
constexpr int kMaxRounds = 500;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int MonLength(int64_t year, int mon) {
  static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mon == 1 && IsLeap(year) ? 29 : len[mon];
}

// Carries *lo into *hi in units of base; false on overflow of *hi.
bool Carry(int *hi, int *lo, int base) {
  int q = *lo / base, r = *lo % base;
  if (r < 0) {
    r += base;
    --q;
  }
  *lo = r;
  return !__builtin_add_overflow(*hi, q, hi);
}

// Puts every field of tm into its range; false when a field overflows.
bool Normalise(struct tm *tm) {
  if (!Carry(&tm->tm_min, &tm->tm_sec, 60) || !Carry(&tm->tm_hour, &tm->tm_min, 60) ||
      !Carry(&tm->tm_mday, &tm->tm_hour, 24) || !Carry(&tm->tm_year, &tm->tm_mon, 12))
    return false;
  // Whole 400-year cycles first, then years, then months.
  int64_t year = int64_t(tm->tm_year) + 1900;
  int64_t mday = tm->tm_mday;
  int64_t cycles = mday > 0 ? (mday - 1) / 146097 : -((-mday) / 146097 + 1);
  mday -= cycles * 146097;
  year += cycles * 400;
  // The year whose February a span of twelve months from tm_mon contains.
  auto span_year = [&](int64_t y) { return tm->tm_mon > 1 ? y + 1 : y; };
  while (mday > 366) {
    mday -= IsLeap(span_year(year)) ? 366 : 365;
    ++year;
  }
  int mon = tm->tm_mon;
  while (mday > MonLength(year, mon)) {
    mday -= MonLength(year, mon);
    if (++mon == 12) {
      mon = 0;
      ++year;
    }
  }
  if (year - 1900 > INT32_MAX || year - 1900 < INT32_MIN) return false;
  tm->tm_year = int(year - 1900);
  tm->tm_mon = mon;
  tm->tm_mday = int(mday);
  return true;
}

bool SameFields(const struct tm &a, const struct tm &b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
         a.tm_isdst == b.tm_isdst;
}

int64_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v; }

// Moves the guess by steps of `step` seconds until field(g) equals field(target).
bool Approach(int64_t *guess, struct tm *g, const struct tm &target, int std::tm::*field, int64_t step,
              ConvertFn convert, const char *stuck_msg, const char *range_msg) {
  for (int rounds = 0; (*g).*field != target.*field;) {
    struct tm prev = *g;
    *guess = Clamp32(*guess + int64_t(target.*field - (*g).*field) * step);
    convert(*guess, g);
    if (SameFields(*g, prev)) {
      Log_mesg("localtime", __LINE__, "utc", 0, stuck_msg, int(*guess), al_asctime(g));
      return false;
    }
    if (++rounds >= kMaxRounds) {
      Log_mesg("localtime", __LINE__, "utc", 0, range_msg, al_asctime(&target));
      return false;
    }
  }
  return true;
}

// Seconds from the fields of b to those of a (same month).
int64_t FieldDiff(const struct tm &a, const struct tm &b) {
  return ((int64_t(a.tm_mday - b.tm_mday) * 24 + (a.tm_hour - b.tm_hour)) * 60 + (a.tm_min - b.tm_min)) * 60 +
         a.tm_sec - b.tm_sec;
}

// Days from 1970-01-01 to a date of the Gregorian calendar (month 0-11).
int64_t DayNumber(int64_t year, int mon, int mday) {
  year -= mon < 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yoe = year - era * 400;
  int64_t doy = (153 * (mon + (mon > 1 ? -2 : 10)) + 2) / 5 + mday - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Seconds from the fields of b to those of a, whatever months and years lie between them.
int64_t TimeDiff(const struct tm &a, const struct tm &b) {
  int64_t days = DayNumber(int64_t(a.tm_year) + 1900, a.tm_mon, a.tm_mday) -
                 DayNumber(int64_t(b.tm_year) + 1900, b.tm_mon, b.tm_mday);
  return ((days * 24 + (a.tm_hour - b.tm_hour)) * 60 + (a.tm_min - b.tm_min)) * 60 + a.tm_sec - b.tm_sec;
}

bool SameTime(const struct tm &a, const struct tm &b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The search for one target; *t the result when the conversion of it matches the target.
bool Search(struct tm *tp, ConvertFn convert, const TzState *sp, int64_t *t) {
  struct tm target = *tp;
  if (!Normalise(&target)) return false;
  int64_t guess = al_time_now();
  struct tm g;
  convert(guess, &g);
  // Start at noon of the local day: the year and month steps then stay hours away from midnight,
  // where a change of offset between the guess and the target would carry a step across the
  // year's (or month's) boundary and the next step back again, for ever.
  guess = Clamp32(guess + 12 * 3600 - ((int64_t(g.tm_hour) * 60 + g.tm_min) * 60 + g.tm_sec));
  convert(guess, &g);
  if (!Approach(&guess, &g, target, &std::tm::tm_year, kYearStep, convert,
                "year...didn't change anymore, guess=%d g=%s\n", "Bad or out-of-range,tmp=%s") ||
      !Approach(&guess, &g, target, &std::tm::tm_mon, kMonthStep, convert,
                "month..Didn't change anything, guess=%d g=%s\n", "Bad or out-of-range, tmp=%s"))
    return false;
  int64_t result = guess + FieldDiff(target, g);
  struct tm back;
  if (!convert(result, &back)) return false;
  // The guess had another offset than the result (a change of offset lies between them, maybe
  // across the month's first or last day): correct by what the result's own offset shows. A
  // local time in a gap never matches; its corrections swing between the two sides.
  for (int round = 0; !SameTime(back, target); ++round) {
    if (round == 3) return false;
    result += TimeDiff(target, back);
    if (!convert(result, &back)) return false;
  }
  if (target.tm_isdst >= 0 && back.tm_isdst != target.tm_isdst) {
    // Right time, wrong type: look for the same local time with the other offset.
    bool found = false;
    for (int i = sp ? sp->typecnt - 1 : -1; i >= 0 && !found; --i) {
      if (sp->ttis[i].isdst != target.tm_isdst) continue;
      for (int j = sp->typecnt - 1; j >= 0 && !found; --j) {
        if (sp->ttis[j].isdst == target.tm_isdst) continue;
        int64_t other = result + int64_t(sp->ttis[j].gmtoff) - sp->ttis[i].gmtoff;
        struct tm o;
        if (convert(other, &o) && SameTime(o, target) && o.tm_isdst == target.tm_isdst) {
          result = other;
          back = o;
          found = true;
        }
      }
    }
    if (!found) return false;
  }
  *tp = back;
  *t = result;
  return true;
}

// Search, and with a daylight-saving flag that does not fit, the retries with each pair of
// local-time types of the two states (the types in the order of their last use).
int32_t Time1(struct tm *tm, ConvertFn convert, const TzState *sp) {
  if (tm->tm_isdst > 1) tm->tm_isdst = 1;
  int64_t t;
  if (Search(tm, convert, sp, &t)) return int32_t(t);
  if (tm->tm_isdst < 0 || !sp) return -1;
  bool seen[TZ_MAX_TYPES] = {};
  int order[TZ_MAX_TYPES], nseen = 0;
  for (int i = sp->timecnt - 1; i >= 0; --i)
    if (!seen[sp->types[i]]) {
      seen[sp->types[i]] = true;
      order[nseen++] = sp->types[i];
    }
  for (int a = 0; a < nseen; ++a) {
    const TzType &same = sp->ttis[order[a]];
    if (same.isdst != tm->tm_isdst) continue;
    for (int b = 0; b < nseen; ++b) {
      const TzType &other = sp->ttis[order[b]];
      if (other.isdst == tm->tm_isdst) continue;
      struct tm shifted = *tm;
      int64_t delta = int64_t(other.gmtoff) - same.gmtoff;  // two offsets may lie 2^32 s apart
      if (delta > INT32_MAX || delta < INT32_MIN || __builtin_add_overflow(shifted.tm_sec, int(delta), &shifted.tm_sec))
        continue;
      shifted.tm_isdst = !shifted.tm_isdst;
      if (Search(&shifted, convert, sp, &t)) {
        *tm = shifted;
        return int32_t(t);
      }
    }
  }
  return -1;
}

}  // namespace

int32_t al_mktime(struct tm *tm) {
  if (al_tool_mode()) return int32_t(mktime(tm));
  al_tzset();
  return Time1(tm, tz_local_convert, tz_local_state());
}

int32_t al_timegm(struct tm *tm) {
  tm->tm_isdst = 0;
  return Time1(tm, tz_utc_convert, nullptr);
}
