// The user environment: the resource set of the user's settings with its conversions, the
// defaults files, al_user_env_init (environment, file-creation mask, data languages, user file,
// unixuser check) and the accessors that other parts read the settings through.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "base/al_datalang.h"
#include "base/al_fmt.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_msg.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_split.h"
#include "base/al_user.h"
#include "base/al_user_int.h"
#include "base/services.h"

namespace al_user_int {
char terminal_name[5] = "CON:";
char package_comb[16];
// While true, the converters ignore the n_vrc_path and vrc_path resources, and al_read_user_file
// puts package_comb over the user's pacc.
bool package_comb_env = false;
char vse_compnr[16];
// Set by al_read_user_file once the file is loaded. Until then al_package_comb and al_user_compnr
// look at the environment first.
bool user_file_read = false;
}  // namespace al_user_int

using namespace al_user_int;

namespace {

const char kSource[] = "al_user";
// The one settings object: user_set writes into it by address and al_user_env hands out a
// reference, so a change through that reference is seen by every accessor here.
AlUserEnv env;
char terminal_name2[5] = "CON:";
char getcwd_text[256];
int vrc_table_size = 0;

// The first character gives the base value 1 or 2, anything else 0; a '1' in second place adds 4
// and in third place adds 8. So "1" gives 1 and "211" gives 2 + 4 + 8 = 14. Each position is read
// only after the ones before it proved non-zero, so short texts are not overrun.
int convert_exec_perms(AlResource *r, const char *text) {
  int v = text[0] == '1' ? 1 : text[0] == '2' ? 2 : 0;
  if (text[0] && text[1] == '1') v += 4;
  if (text[0] && text[1] && text[2] == '1') v += 8;
  *static_cast<char *>(r->variable) = char(v);
  return 0;
}

// The text is a blank-separated list of terminal names. An empty or all-space list allows every
// terminal; otherwise one entry must equal terminal_name in full length and case. The outcome is
// stored as 1 or 0, and al_read_user_file turns a 0 into AL_USER_TERMINAL for users whose type is
// not 'S'.
int convert_termauth(AlResource *r, const char *text) {
  size_t len = std::strlen(text);
  while (len && text[len - 1] == ' ') len--;
  int16_t allowed = len == 0 ? 1 : 0;
  for (size_t i = 0; i < len && !allowed;) {
    i += std::strspn(text + i, " \t");
    size_t n = std::strcspn(text + i, " \t");
    if (n > len - i) n = len - i;
    if (n && n == std::strlen(terminal_name) && std::strncmp(text + i, terminal_name, n) == 0) allowed = 1;
    i += n;
  }
  *static_cast<int16_t *>(r->variable) = allowed;
  return 0;
}

// The text is a run of three-digit company numbers without separators. "005123" sets bit 5 of byte
// 0 and, as 123 = 15 * 8 + 3, bit 3 of byte 15. The highest number, 999, lands in byte 124, the
// last of the 125. Reading stops at the first group that is short or not all digits, keeping the
// bits set so far.
int convert_compauth(AlResource *r, const char *text) {
  auto *bits = static_cast<unsigned char *>(r->variable);
  std::memset(bits, 0, sizeof env.compauth);
  for (const char *p = text; p[0] && p[1] && p[2]; p += 3) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9' || p[2] < '0' || p[2] > '9') break;
    int n = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    bits[n / 8] |= static_cast<unsigned char>(1 << (n % 8));
  }
  return 0;
}

// The first non-zero count wins; later ones are ignored, since the table may already have been
// allocated with the first.
int convert_n_vrc_path(AlResource *r, const char *text) {
  if (!package_comb_env && env.n_vrc_path == 0) *static_cast<int16_t *>(r->variable) = int16_t(std::atoi(text));
  return 0;
}

// Called once per vrc_path entry. The first call allocates the table and fixes its size, so
// n_vrc_path has to be converted before it; without a positive count the miss is logged and 20
// slots are used.
int convert_vrc_path(AlResource *, const char *text) {
  if (package_comb_env) return 0;
  if (!env.vrc_path) {
    vrc_table_size = env.n_vrc_path;
    if (vrc_table_size <= 0) {
      Log_mesg(kSource, __LINE__, "user", 0, "%s", al_msg(AL_VRCN));
      vrc_table_size = 20;
    }
    // Zeroed memory matters: a null slot marks the end of the used entries in the search below.
    env.vrc_path = static_cast<char **>(al_alloc(int32_t(sizeof(char *) * size_t(vrc_table_size)), AL_STATIC | AL_ZERO));
    if (!env.vrc_path) return -1;
  }
  // Used slots are contiguous from the start. The text goes into the first free slot unless an
  // earlier one already holds it, so duplicates take no room. With a full table the entry is
  // logged and dropped, still with result 0.
  for (int i = 0; i < vrc_table_size; i++) {
    if (!env.vrc_path[i]) {
      env.vrc_path[i] = al_strdup(text);
      return 0;
    }
    if (std::strcmp(env.vrc_path[i], text) == 0) return 0;
  }
  Log_mesg(kSource, __LINE__, "user", 0, al_msg(AL_MAXVRC), vrc_table_size);
  return 0;
}

constexpr uint32_t C = AL_RES_CHAR, S = AL_RES_SHORT, L = AL_RES_LONG, T = AL_RES_CHARARR, STR = AL_RES_STRING,
                   B = AL_RES_BYTE, CV = AL_RES_CONVERT, E = AL_RES_ENV;

// R and RE take the address of a single variable; RT and RTE pass the array itself together with
// its size, so they fit only char arrays. RE and RTE add the name of an environment variable, RC a
// conversion function.
#define R(name, var, flags, dflt) {name, &env.var, flags, 0, dflt, nullptr, nullptr, nullptr}
#define RT(name, var, flags, dflt) {name, env.var, (flags) | T, sizeof env.var, dflt, nullptr, nullptr, nullptr}
#define RE(name, var, flags, dflt, envname) {name, &env.var, (flags) | E, 0, dflt, nullptr, envname, nullptr}
#define RTE(name, var, dflt, envname) {name, env.var, T | E, sizeof env.var, dflt, nullptr, envname, nullptr}
#define RC(name, var, flags, dflt, fn) {name, &env.var, (flags) | CV, 0, dflt, fn, nullptr, nullptr}

// The entry with the empty name ends the table and must stay last. compauth is written out because
// it needs both an array size and a converter, which no macro offers, and debug_level because its
// variable lies outside env.
AlResource user_set[] = {
    R("ghoststart", ghoststart, C, "<"),
    R("ghostend", ghostend, C, ">"),
    R("unixuser", unixuser, STR, ""),
    R("usertype", usertype, C, "S"),
    RC("exec_perms", exec_perms, C, "1", convert_exec_perms),
    RT("startmenu", startmenu, 0, ""),
    R("compnr", compnr, S, nullptr),
    RT("company", company, 0, "Quarvel"),
    RE("language", language, C, "2", "VSE_LANG"),
    RTE("datalang", datalang, "", "VSE_DATA_LANG"),
    RT("dateformat", dateformat, 0, "YYMMDD"),
    R("datesep", datesep, C, "/"),
    R("timesep", timesep, C, ":"),
    R("thousep", thousep, C, "."),
    R("radixchar", radixchar, C, ","),
    R("starttime", starttime, S, "0"),
    R("endtime", endtime, S, "2400"),
    RC("termauth", termauth, S, "", convert_termauth),
    {"compauth", env.compauth, AL_RES_CHARARR | CV, sizeof env.compauth, nullptr, convert_compauth, nullptr, nullptr},
    R("history", history, B, "0"),
    RT("passwd", passwd, AL_RES_LITERAL, nullptr),
    R("lockdelay", lockdelay, S, "-1"),
    R("1st_dow", first_dow, C, "1"),
    RT("pacc", pacc, 0, nullptr),
    RT("shell", shell, 0, nullptr),
    R("domaincheck", domaincheck, L, "0"),
    R("overflow_ch", overflow_ch, C, "!"),
    R("hide_ch", hide_ch, C, "+"),
    R("noref_ch", noref_ch, C, "*"),
    R("input_ch", input_ch, C, "u"),
    R("timer", timer, L, "0"),
    R("max_main", max_main, B, "5"),
    RTE("locale", locale, "ISO-8859-1", "VSE_LOCALE"),
    RC("n_vrc_path", n_vrc_path, S, nullptr, convert_n_vrc_path),
    {"vrc_path", &env.vrc_path, AL_RES_STRING | CV, 0, nullptr, convert_vrc_path, nullptr, nullptr},
    R("bidi", bidi, L, "0"),
    R("print_delay", print_delay, L, "0"),
    R("all_dev", all_dev, L, "0"),
    // The debug flag word itself (the options OR their flags back in after the user environment).
    {"debug_level", &vsh_debug_flags, L | AL_RES_OCTAL | E, 0, "0", nullptr, "DEBUG_LEVEL", nullptr},
    R("appl_server", appl_server, STR, "vshell"),
    RTE("std_program", std_program, "", "VSE_STD_PROGRAM"),
    R("startprogram", startprogram, STR, ""),
    R("startprogram_gui", startprogram_gui, STR, ""),
    R("startprogram_inet", startprogram_inet, STR, ""),
    R("system_shell", system_shell, STR, "/bin/sh"),
    RT("timeam", timeam, 0, "am"),
    RT("timepm", timepm, 0, "pm"),
    RTE("timezone", timezone, "Europe/Amsterdam", "VESKTZ"),
    R("sens_labeling_enabled", sens_labeling_enabled, L, "0"),
    R("sens_non_sens_printing_device", sens_non_sens_printing_device, STR, ""),
    R("hostname", hostname, STR, ""),
    R("log_mailcmd", log_mailcmd, STR, nullptr),
    R("log_errorhook", log_errorhook, STR, nullptr),
    R("use_extra_logging", use_extra_logging, L, "1"),
    R("log_size", log_size, L, "512"),
    R("stp_win_def", stp_win_def, STR, ""),
    R("def_textg", def_textg, STR, ""),
    R("def_textf", def_textf, STR, ""),
    R("text_auth", text_auth, L, "0"),
    R("roles", roles, STR, ""),
    R("stp_old_options", stp_old_options, L, "0"),
    R("stp_session_code", stp_session_code, STR, ""),
    RE("enable_all_logs", enable_all_logs, L, "0", "ENABLE_ALL_LOGS"),
    R("compress_iobuf_size", compress_iobuf_size, L, "0"),
    R("toolbar1", toolbar1, STR, ""),
    R("toolbar2", toolbar2, STR, ""),
    RE("unicode_l2d", unicode_l2d, L, "1", "NEWBIDI"),
    RE("hide_format_errors", hide_format_errors, L, nullptr, "HIDE_FORMAT_ERRORS"),
    RE("no_ipc_msg_window", no_ipc_msg_window, L, "0", "NO_IPC_MSG_WINDOW"),
    R("high_ascii_tolerance", high_ascii_tolerance, L, "-1"),
    R("shm_compat_mode", shm_compat_mode, L, "0"),
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};
#undef R
#undef RT
#undef RE
#undef RTE
#undef RC

// The settings that the time-zone, number and edit-mask code ask for by name.
const char *user_setting(const char *name) {
  // Each name has its own buffer, so results for different names can be held together, while a new
  // call for the same name overwrites its text. The second byte is never written and stays the
  // terminating zero.
  static char texts[4][2];
  const struct {
    const char *name;
    const char *value;
  } chars[] = {{"radixchar", &env.radixchar}, {"thousep", &env.thousep}, {"overflow_ch", &env.overflow_ch},
               {"1st_dow", &env.first_dow}};
  if (std::strcmp(name, "timezone") == 0) return env.timezone;
  for (int i = 0; i < 4; i++)
    if (std::strcmp(name, chars[i].name) == 0) {
      texts[i][0] = *chars[i].value;
      return texts[i];
    }
  return nullptr;
}

// Case-blind comparison through the text support's lower-case table.
bool same_ignoring_case(const char *a, const char *b) {
  // A zero in the table means no mapping, and the character then stands for itself.
  const unsigned char *map = al_text.lower_table();
  auto low = [map](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return map[u] ? map[u] : u;
  };
  for (; *a && *b; a++, b++)
    if (low(*a) != low(*b)) return false;
  // True only if both texts ended together, so "ann" does not match "anna".
  return *a == *b;
}

// The operating-system user against the unixuser list: r, or 4.
int check_unixuser(int r) {
  const char *list = env.unixuser;
  // An empty list admits nobody, whatever r says.
  if (!list || !*list) return AL_USER_NOT_VALID;
  int len = 0, count = 0;
  // This pass has no name array and only yields the length and count. Both are checked before the
  // 1032-byte copy and the 256 pointers are filled: at most 1031 characters with their zero, and
  // 254 names.
  al_split_text(nullptr, const_cast<char *>(list), ":;,", " \t", &len, AL_SPLIT_NO_EMPTY, 0, &count);
  if (count == 0 || count >= 255 || len >= 1032) return AL_USER_NOT_VALID;
  char copy[1032];
  char *names[256];
  std::memcpy(copy, list, size_t(len) + 1);
  al_split_text(names, copy, ":;,", " \t", nullptr, AL_SPLIT_NO_EMPTY, 1, nullptr);
  for (int i = 0; i < count; i++) {
    if (std::strcmp(names[i], os_user) == 0) return r;
    if (same_ignoring_case(names[i], os_user)) {
      // The match differed only in case, so the shared os_user is lowered and al_os_user returns
      // the lower-case form from here on.
      al_text.strlower(os_user);
      return r;
    }
  }
  return AL_USER_NOT_VALID;
}

}  // namespace

namespace al_user_int {

// From here on al_user_setting answers from env instead of the built-in defaults. Runs before the
// defaults files and again before the user file is loaded.
void register_user_set() {
  al_add_resources(user_set);
  al_user_setting = user_setting;
}

// Called after each load, so that values from the user file replace those of the defaults files in
// the log.
void apply_log_settings() {
  log_set_errorhook(env.log_errorhook);
  log_set_use_extra_logging(env.use_extra_logging);
  log_set_enable_all_logs(env.enable_all_logs);
}

}  // namespace al_user_int

AlUserEnv &al_user_env() { return env; }
const char *al_terminal_name() { return terminal_name; }
char al_user_type() { return env.usertype ? env.usertype : 'S'; }
char al_user_language() { return env.language ? env.language : '2'; }
bool al_package_comb_given() { return package_comb_env; }

// Before the user file is read, the environment's values stand for the user's.
const char *al_package_comb() {
  static char early[9];
  const char *v = std::getenv("PACKAGE_COMB");
  if (!user_file_read && v && *v) {
    std::snprintf(early, sizeof early, "%s", v);
    return early;
  }
  return env.pacc;
}

int al_user_compnr() {
  if (!user_file_read) {
    const char *v = std::getenv("VSE_COMPNR");
    // An absent or empty value becomes -1 and fails the range test; "1200" fails it too, and both
    // fall back to env.compnr.
    int n = v && *v ? std::atoi(v) : -1;
    if (n >= 0 && n <= 999) return n;
  }
  return env.compnr;
}

const char *al_tool_env_text(const char *name) {
  if (std::strcmp(name, "VSE_USER") == 0) return current_user;
  if (std::strcmp(name, "LOCALE") == 0) return env.locale[0] ? env.locale : nullptr;
  return nullptr;  // "DS_AS" and "RightToLeft": no value of their own
}

void al_load_defaults() {
  const char *prog = al_program_name();
  // The name comes from al_init with a program argument, which therefore has to run first;
  // otherwise nothing is registered or loaded.
  if (!prog || !*prog) {
    Log_mesg(kSource, __LINE__, "user", 0, "Program error: progname unknown");
    return;
  }
  register_user_set();
  char path[1400];
  std::snprintf(path, sizeof path, "@%s/lib/defaults/all", al_vse_dir());
  al_load_resfile_all(path);
  std::snprintf(path, sizeof path, "@%s/lib/defaults/%s", al_vse_dir(), prog);
  al_load_resfile_all(path);
  apply_log_settings();
}

int al_company_allowed(int company) {
  // Type 'S' passes before the range check, so for it any number is allowed. Others need their bit
  // from convert_compauth: company 123 tests bit 3 of byte 15.
  if (al_user_type() == 'S') return 1;
  if (company < 0 || company > 999) return 0;
  return (env.compauth[company / 8] >> (company % 8)) & 1;
}

void al_set_text_language(int language) {
  static bool defaults_set = false;
  static int current = 0;
  // The built-in texts go in once, before any language is loaded. As current starts at 0, a first
  // call with language 0 stops after this step.
  if (!defaults_set) {
    al_text_defaults(al_text_table);
    defaults_set = true;
  }
  if (language == current) return;
  current = language;
  hashtext(language, "al", al_text_table);
}

int al_putenv(const char *text) {
  // Splits at the first '=', so "A=b=c" sets A to "b=c". Null, a text without '=' and an empty
  // name give -1.
  const char *eq = text ? std::strchr(text, '=') : nullptr;
  if (!eq || eq == text) return -1;
  std::string name(text, size_t(eq - text));
  return al_putenv(name.c_str(), eq + 1);
}

void al_print_user_resources() { al_print_resources(); }

int al_user_env_init(int mode) {
  static bool done = false;
  static int last = 0;
  // Later calls return the first result and ignore their mode bits, except in tool mode 1, where
  // the whole set-up runs again. done is set before the work starts, so a nested call does not
  // start it over.
  if (done && tool_mode != 1) return last;
  done = true;

  // Reads the value as octal, "27" being 23 decimal; a missing or unreadable one counts as 0.
  auto octal = [](const char *name) {
    unsigned v = 0;
    const char *t = al_getenv(name, 0);
    return t && std::sscanf(t, "%o", &v) == 1 ? v : 0u;
  };
  unsigned bmask = octal("BMASK"), absolute = octal("USE_BMASK_AS_ABSOLUTE");
  auto copy = [](const char *name, char *out, size_t size) {
    const char *t = al_getenv(name, 0);
    if (t) std::snprintf(out, size, "%s", t);
    return t != nullptr;
  };
  copy("GETCWD", getcwd_text, sizeof getcwd_text);
  package_comb_env = copy("PACKAGE_COMB", package_comb, sizeof package_comb);
  copy("VSE_COMPNR", vse_compnr, sizeof vse_compnr);

  // Has to be set before the resource files are loaded, because convert_termauth compares against
  // it.
  std::snprintf(terminal_name, sizeof terminal_name, "CON:");
  std::snprintf(terminal_name2, sizeof terminal_name2, "CON:");
  if (absolute == 0) {
    // The mask can only be read by setting it, hence the two calls. Bits are only added, and 06
    // always denies others reading and writing: 022 with BMASK 07 gives 027.
    mode_t current = umask(0);
    umask(current | bmask | 06);
  } else {
    umask(bmask);
  }

  initOSUserName(1);
  char text[300];
  std::snprintf(text, sizeof text, "USERNAME=%s", os_user);
  al_putenv(text);
  std::snprintf(text, sizeof text, "LOGNAME=%s", os_user);
  al_putenv(text);
  al_load_defaults();
  // al_init_user may have set the product user already; al_read_user_file below builds its file
  // name from it.
  if (!*product_user) initVeskUserName(1);
  if (!al_getenv("VESK_SCM_GRP", 0)) {
    std::snprintf(text, sizeof text, "VESK_SCM_GRP=%s", product_user);
    al_putenv(text);
  }
  if (mode & AL_UENV_DATA_LANGS) al_read_data_langs();

  int r = al_read_user_file();
  if ((mode & AL_UENV_DATA_LANGS) && env.datalang[0] && al_data_langs_defined()) {
    // The table codes are compared exactly, so the user's code is lowered first.
    al_strlower(env.datalang);
    int found = -1;
    for (int i = 0; i < al_data_lang_count() && found < 0; i++)
      if (std::strcmp(al_data_lang_table()[i].code, env.datalang) == 0) found = i;
    if (found < 0) {
      Log_mesg(kSource, __LINE__, "user", 0, "data language [%s] not found or not fully available", env.datalang);
      return last = AL_USER_ERROR;
    }
    al_data_lang_set_index(found);
  }
  if (al_data_langs_defined() && al_text.read_mbstore() != 2) {
    Log_mesg(kSource, __LINE__, "user", 0, "Using multiple data languages requires Unicode mode");
    return last = AL_USER_ERROR;
  }
  // Leaves before USER is set and before the unixuser check, so the result is that of the user
  // file alone.
  if (mode & AL_UENV_FILE_ONLY) {
    if (r == AL_USER_NOT_VALID) Log_mesg(kSource, __LINE__, "user", 0, "Current user is not a valid Vesk user.\n");
    return last = r;
  }
  if (mode & AL_UENV_PUT_USER) {
    std::snprintf(text, sizeof text, "USER=%s", product_user);
    al_putenv(text);
  }
  al_read_datecurr();
  // Comes last and can override r: outside working hours (3), an operating-system user who is not
  // listed still gets 4.
  return last = check_unixuser(r);
}

const char *al_user_setting_default(const char *name) {
  static const struct {
    const char *name;
    const char *env;
    const char *dflt;
  } settings[] = {
      {"timezone", "VESKTZ", "Europe/Amsterdam"},
      {"radixchar", nullptr, ","},
      {"thousep", nullptr, "."},
      {"overflow_ch", nullptr, "!"},
      {"1st_dow", nullptr, "1"},
  };
  for (const auto &s : settings) {
    if (std::strcmp(s.name, name) != 0) continue;
    // An environment variable that is set but empty counts as missing.
    const char *v = s.env ? std::getenv(s.env) : nullptr;
    return v && *v ? v : s.dflt;
  }
  return nullptr;
}

// Starts with the defaults, so callers need no null check before register_user_set has run.
const char *(*al_user_setting)(const char *name) = al_user_setting_default;
