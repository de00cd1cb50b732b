// The date built-ins: num.to.date date.to.num num.to.week week.to.num w.to.dat$ num.to.date$
// gregdate inputstr.to.date date.to.inputstr$, over the base library's day numbers and weeks;
// and the date input texts of the forms (bi_dates.h).
#include "builtins/bi_dates.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_date.h"
#include "base/al_fmt.h"
#include "base/al_user.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

int32_t arg_l(int i) { return get_lval(bi_arg(i)); }

int num_to_date(int argc) {
  if (bi_too_few(argc, 4, -1)) return BI_DONE;
  int y, m, d;
  int32_t n = arg_l(1);
  // The day number is checked before anything is stored, so on -1 the program's year, month and
  // day variables keep their values.
  if (n < 1 || n > AL_MAX_DAY_NUM || al_num_to_date(n, &y, &m, &d) != 0) {
    result_lval(-1);
    return BI_DONE;
  }
  put_lval(bi_arg(2), y);
  put_lval(bi_arg(3), m);
  put_lval(bi_arg(4), d);
  result_lval(0);
  return BI_DONE;
}

int date_to_num(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  result_lval(al_date_to_num(arg_l(1), arg_l(2), arg_l(3)));
  return BI_DONE;
}

int num_to_week(int argc) {
  if (bi_too_few(argc, 4, -1)) return BI_DONE;
  int wd, yd, wk, wy;
  int32_t n = arg_l(1);
  // The week's year is asked for and stored only when the program passes a fifth argument;
  // programs with four arguments simply do not get it.
  if (n < 1 || n > AL_MAX_DAY_NUM || al_num_to_week(n, &wd, &yd, &wk, argc >= 5 ? &wy : nullptr) != 0) {
    result_lval(-1);
    return BI_DONE;
  }
  put_lval(bi_arg(2), wd);
  put_lval(bi_arg(3), yd);
  put_lval(bi_arg(4), wk);
  if (argc >= 5) put_lval(bi_arg(5), wy);
  result_lval(0);
  return BI_DONE;
}

int week_to_num(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  // The program passes week, year, weekday, while the base library takes weekday, week, year;
  // w_to_dat reorders its arguments in the same way.
  result_lval(al_week_to_num(arg_l(3), arg_l(1), arg_l(2)));
  return BI_DONE;
}

int w_to_dat(int argc) {
  if (bi_too_few(argc, 3, BI_EMPTY_TEXT)) return BI_DONE;
  char out[AL_DDMMYY_SIZE];
  al_week_ddmmyy(arg_l(3), arg_l(1), arg_l(2), out);
  result_sval(out, -1);
  return BI_DONE;
}

// The user's layout of num.to.date$'s layout number.
const char *user_layout(int32_t number) {
  AlUserEnv &u = al_user_env();
  // An empty long format is taken as the sign that the user's formats have not been built yet.
  // Each case below still has its own fallback for a format that is empty even then.
  if (!u.dateformat_long[0]) al_build_date_formats();
  switch (number) {
    case 1: return u.dateformat_sep[0] ? u.dateformat_sep : "YY:MM:DD";
    case 2: return u.dateformat_long[0] ? u.dateformat_long : "YYYYMMDD";
    case 3: return u.dateformat_long_sep[0] ? u.dateformat_long_sep : "YYYY:MM:DD";
    default: return u.dateformat[0] ? u.dateformat : "YYMMDD";
  }
}

int num_to_date_text(int argc) {
  if (bi_too_few(argc, 2, BI_EMPTY_TEXT)) return BI_DONE;
  const char *layout = user_layout(arg_l(1));
  char out[32];
  // A layout of 32 characters or more is replaced by the plain one before formatting. The third
  // argument is set after that, so the program sees the layout that was really used.
  if (std::strlen(layout) >= sizeof out) layout = "YYMMDD";
  al_format_date_num(layout, arg_l(2), out);
  if (argc >= 3) put_sval(bi_arg(3), layout, -1);
  result_sval(out, -1);
  return BI_DONE;
}

// Takes no arguments and sets no result: it reads dat$ (YYMMDD) from the program's global
// variables and answers in daynr1 (weekday), daynr2 (day of the year), week and firstweek$. For a
// bad date the three numbers become 0 and firstweek$ keeps its value.
int gregdate(int) {
  AlHashTable *globals = vm_regs.proc_externs;
  char dat[32];
  get_sval_by_name(globals, "dat$", dat, sizeof dat);
  // Two digits of dat$ as a number, or -1 when the text ends before them or one is not a digit.
  auto two = [&](int at) {
    if (int(std::strlen(dat)) < at + 2) return -1;
    char d[3] = {dat[at], dat[at + 1], 0};
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9') return -1;
    return std::atoi(d);
  };
  int yy = two(0), month = two(2), day = two(4);
  // Years 80 to 99 mean 1980 to 1999, and 00 to 79 mean 2000 to 2079. date_input_to_num draws its
  // line at 50 instead, so the two must not be mixed up.
  int year = yy < 0 ? -1 : yy < 80 ? 2000 + yy : 1900 + yy;
  int32_t n = year > 0 ? al_date_to_num(year, month, day) : -1;
  if (n <= 0) {
    put_lval_by_name(globals, "daynr1", 0);
    put_lval_by_name(globals, "daynr2", 0);
    put_lval_by_name(globals, "week", 0);
    return BI_DONE;
  }
  int first = al_week1_end(year);
  int yday = n - al_days_before_year(year - 1);
  int wd, yd, wk;
  al_num_to_week(n, &wd, &yd, &wk, nullptr);
  char firstweek[16];
  std::snprintf(firstweek, sizeof firstweek, "%02d01%02d", first, yy);
  if (vm_symbol *s = sym_lookup(globals, "firstweek$")) put_sval(s, firstweek, -1);
  put_lval_by_name(globals, "daynr2", yday);
  // The week is counted inside the calendar year, with day number first as the last day of week 1.
  // With first = 4, day 4 gives 13 / 7 = 1, day 5 gives 14 / 7 = 2 and day 365 gives 374 / 7 = 53.
  put_lval_by_name(globals, "week", (yday - first + 13) / 7);
  put_lval_by_name(globals, "daynr1", wd);
  return BI_DONE;
}

int inputstr_to_date(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  char input[256], format[256];
  _get_sval(bi_arg(1), input, sizeof input, 0x1 | 0x2);
  _get_sval(bi_arg(2), format, sizeof format, 0x1 | 0x2);
  result_lval(date_input_to_num(input, format));
  return BI_DONE;
}

int date_to_inputstr(int argc) {
  if (bi_too_few(argc, 3, BI_EMPTY_TEXT)) return BI_DONE;
  // Room enough for the longest text: three parts of at most four digits each and the zero byte.
  char format[256], out[16];
  _get_sval(bi_arg(2), format, sizeof format, 0x1 | 0x2);
  int n = date_num_to_input(arg_l(1), format, arg_l(3), out, sizeof out);
  result_sval(out, n);
  return BI_DONE;
}

constexpr bi_row DATE_ROWS[] = {
    {"num.to.date", num_to_date},
    {"date.to.num", date_to_num},
    {"num.to.week", num_to_week},
    {"week.to.num", week_to_num},
    {"w.to.dat$", w_to_dat},
    {"num.to.date$", num_to_date_text},
    {"gregdate", gregdate},
    {"inputstr.to.date", inputstr_to_date},
    {"date.to.inputstr$", date_to_inputstr},
};

// Checks nothing: the caller has already made sure that the input is all digits, and takes at most
// four at a time, so the sum cannot overflow.
int digits_value(const char *p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

}  // namespace

bool date_input_layout(const char *format, char *layout) {
  layout[0] = 0;
  char field[AL_FMT_FIELD_MAX];
  const char *l = format;
  if (format[0] == '%') {
    // The key is up to three characters behind the first D, followed by a language letter:
    // "%D002,1" looks up "0021". Without a comma and a letter right behind the code, the user's
    // own language completes the key.
    const char *d = std::strchr(format, 'D');
    if (!d) return false;
    char key[8];
    int n = 0;
    ++d;
    while (n < 3 && d[n] && d[n] != ',' && d[n] != ' ') key[n] = d[n], ++n;
    char lang = al_user_language();
    if (d[n] == ',' && d[n + 1]) lang = d[n + 1];
    key[n] = lang;
    key[n + 1] = 0;
    if (get_format_entry(AL_FMT_D, 0, key, field) != 0) return false;
    l = field;
  }
  // The length comes first for a reason: strchr also finds the terminating zero, so a shorter text
  // would pass the letter test and be read beyond its end.
  if (std::strlen(l) != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (!std::strchr("DMYW", l[i])) return false;
  std::memcpy(layout, l, 4);
  return true;
}

int32_t date_input_to_num(const char *input, const char *format) {
  while (*input == ' ') ++input;
  // The signed form needs no layout and is settled before the format is looked at. A sign with
  // nothing or with other characters behind it falls through and, given a usable layout, fails the
  // digit check below.
  if (input[0] == '+' || input[0] == '-') {
    bool digits = input[1] != 0;
    for (const char *p = input + 1; *p; ++p) digits &= *p >= '0' && *p <= '9';
    if (digits) {
      // Days from today; a day outside the calendar (before 1-1-1, after 31-12-9999) is bad
      // input. strtol holds a longer number at its largest value, which is outside too.
      long n = std::strtol(input + 1, nullptr, 10);
      if (n > AL_MAX_DAY_NUM) return -1;
      int64_t day = input[0] == '+' ? int64_t(al_today()) + n : int64_t(al_today()) - n;
      return day < 1 || day > AL_MAX_DAY_NUM ? -1 : int32_t(day);
    }
  }
  char layout[4];
  if (!date_input_layout(format, layout)) return 0;
  if (!input[0] || std::strcmp(input, "0") == 0) return 0;
  int len = int(std::strlen(input));
  for (int i = 0; i < len; ++i)
    if (input[i] < '0' || input[i] > '9') return -1;
  bool week = std::strchr(layout, 'W') != nullptr;
  // Which parts are typed, and the year's digits.
  bool typed_d = false, typed_m = false, typed_w = false;
  int year_digits = 0;
  // The number of digits alone tells which parts were typed. A weekday is one digit and a week
  // two, so in a week layout an odd length means that the weekday is there: 3 digits are weekday
  // and week, 5 add a two-digit year.
  if (week) {
    switch (len) {
      case 1: typed_d = true; break;
      case 2: typed_w = true; break;
      case 3: typed_d = typed_w = true; break;
      case 4: typed_w = true, year_digits = 2; break;
      case 5: typed_d = typed_w = true, year_digits = 2; break;
      case 6: typed_w = true, year_digits = 4; break;
      case 7: typed_d = typed_w = true, year_digits = 4; break;
      default: return -1;
    }
  } else {
    // Here a day and a month take two digits each, so "15" is the 15th of the current month and
    // "1503" adds the month.
    switch (len) {
      case 2: typed_d = true; break;
      case 4: typed_d = typed_m = true; break;
      case 6: typed_d = typed_m = true, year_digits = 2; break;
      case 8: typed_d = typed_m = true, year_digits = 4; break;
      default: return -1;
    }
  }
  int32_t today = al_today();
  int year, month, day, wd, yd, wk, wy;
  // Today supplies every part that was not typed. In a week layout the year must be the one
  // today's week belongs to, which can differ from the calendar year around 1 January.
  al_num_to_date(today, &year, &month, &day);
  al_num_to_week(today, &wd, &yd, &wk, &wy);
  if (week) year = wy;
  // The parts in the layout's order, each from the digits left: a layout that names a part more
  // than once asks for more digits than were typed, which is bad input too.
  const char *p = input, *const end = input + len;
  auto take = [&](int n, int *v) {
    if (end - p < n) return false;
    *v = digits_value(p, n);
    p += n;
    return true;
  };
  // Parts that were not typed use up no digits. With "DMY", "150324" gives day 15, month 3, year
  // 2024; with "YWD", "105" skips the year and gives week 10, weekday 5.
  for (int i = 0; i < 3; ++i) {
    bool ok = true;
    switch (layout[i]) {
      case 'D':
        if (!typed_d) break;
        if (week) ok = take(1, &day), wd = day;
        else ok = take(2, &day);
        break;
      case 'M':
        if (typed_m) ok = take(2, &month);
        break;
      case 'W':
        if (typed_w) ok = take(2, &wk);
        break;
      case 'Y':
        if (year_digits == 4) {
          ok = take(4, &year);
        } else if (year_digits == 2) {
          int yy = 0;
          ok = take(2, &yy);
          // 00 to 49 mean 2000 to 2049, and 50 to 99 mean 1950 to 1999.
          year = yy < 50 ? 2000 + yy : 1900 + yy;
        }
        break;
    }
    if (!ok) return -1;
  }
  // Ranges are not checked here: a month 13 goes on to the base library, and its answer is
  // returned unchanged.
  return week ? al_week_to_num(wd, wk, year) : al_date_to_num(year, month, day);
}

int date_num_to_input(int32_t n, const char *format, int width, char *out, size_t size) {
  if (size) out[0] = 0;
  char layout[4];
  if (!date_input_layout(format, layout)) return 0;
  int y, m, d, wd, yd, wk, wy;
  if (n < 1 || n > AL_MAX_DAY_NUM || al_num_to_date(n, &y, &m, &d) != 0) return 0;
  bool week = std::strchr(layout, 'W') != nullptr;
  if (week) {
    if (al_num_to_week(n, &wd, &yd, &wk, &wy) != 0) return 0;
    // The week's own year replaces the calendar year, matching the year that date_input_to_num
    // assumes for week layouts.
    y = wy;
  }
  // With a four-digit year a week text takes 1 + 2 + 4 = 7 characters and a day text 2 + 2 + 4 =
  // 8, so narrower fields get two digits.
  bool long_year = width > (week ? 6 : 7);
  char text[16];
  int len = 0;
  // The digits per part must stay as date_input_to_num counts them, or the text could not be read
  // back. A two-digit year comes back unchanged only from 1950 to 2049: 1930 is written as "30"
  // and read as 2030.
  for (int i = 0; i < 3; ++i) {
    switch (layout[i]) {
      case 'D': len += week ? std::snprintf(text + len, 4, "%d", wd) : std::snprintf(text + len, 4, "%02d", d); break;
      case 'M': len += std::snprintf(text + len, 4, "%02d", m); break;
      case 'W': len += std::snprintf(text + len, 4, "%02d", wk); break;
      case 'Y':
        len += long_year ? std::snprintf(text + len, 6, "%04d", y) : std::snprintf(text + len, 4, "%02d", y % 100);
        break;
    }
  }
  // The zero byte needs room too; a text that does not fit is not cut off, and out stays empty.
  if (size_t(len) >= size) return 0;
  std::memcpy(out, text, size_t(len) + 1);
  return len;
}

void bi_dates_install() { bi_install("builtins", DATE_ROWS); }
