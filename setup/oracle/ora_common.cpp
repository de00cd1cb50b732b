// The Oracle settings: the resources of the layer in the driver resource set, the process
// environment for the client, the statement time-outs, the SQL buffer, the driver description and
// the column limits, the externally authenticated users, the checks of the names statements are
// built from, and the dump of fatal statements.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/al_path.h"
#include "base/al_res.h"
#include "driver/dbs_error.h"
#include "driver/dbs_resources.h"
#include "setup/oracle/ora_layer.h"
#include "text/tss_locale.h"

// Resource values are bound to the fields of ora_res, turned into process settings, and then
// copied into the driver description. Registration has to come first, because it gives the fields
// their values; ora_init_settings then derives the environment, ora_timeouts and ora_sql_buffer
// from them, and ora_apply_column_settings corrects out-of-range values and passes the limits on
// to the description and the server record. The checks and quoting helpers further down work on
// their arguments alone, while the authentication prefix and the dump path are each read from the
// environment once and then kept.
OraResources ora_res;
int ora_timeouts[5];
char *ora_sql_buffer = nullptr;

namespace {

const char kSource[] = "\\ORACLE_2\\ora_common";

constexpr uint32_t T = AL_RES_STRING | AL_RES_ENV, I = AL_RES_LONG | AL_RES_ENV, X = AL_RES_EXPORT_CHANGED;

struct Row {
  const char *name;
  void *variable;
  uint32_t flags;
  const char *default_text;
};
// In the order of registration.
const Row kResources[] = {
    {"nls_lang", &ora_res.nls_lang, T | X, ""},
    {"nls_sort", &ora_res.nls_sort, T, "binary"},
    {"nls_comp", &ora_res.nls_comp, T, ""},
    {"oracle_home", &ora_res.oracle_home, T | X, ""},
    {"oracle_service_name", &ora_res.oracle_service_name, T, ""},
    {"oracle_sid", &ora_res.oracle_sid, T | X, ""},
    {"two_task", &ora_res.two_task, T, ""},
    {"oracle_local_template", &ora_res.oracle_local_template, T, ""},
    {"ora_column_format", &ora_res.ora_column_format, I, "8"},
    {"ora_sqlnet_compression", &ora_res.ora_sqlnet_compression, I, "1"},
    {"epc_disabled", &ora_res.epc_disabled, T | X, "TRUE"},
    {"first_rows_hint", &ora_res.first_rows_hint, I, "2"},
    {"ora_max_array_fetch", &ora_res.ora_max_array_fetch, I, "5"},
    {"ora_max_array_insert", &ora_res.ora_max_array_insert, I, "5"},
    {"vesk_oracle_prefetch", &ora_res.vesk_oracle_prefetch, I, "1"},
    {"ansi_outer_join", &ora_res.ansi_outer_join, I, "-1"},
    {"use_oci7_interface", &ora_res.use_oci7_interface, I, "0"},
    {"max_free_cursors", &ora_res.max_free_cursors, I, "10"},
    {"retained_cursors", &ora_res.retained_cursors, I, "50"},
    {"max_sql_buffer", &ora_res.max_sql_buffer, I, "32000"},
    {"sql_trace", &ora_res.sql_trace, T, ""},
    {"_ora_hint_always_first_rows", &ora_res.ora_hint_always_first_rows, I, "1"},
    {"ora_hint_no_hints", &ora_res.ora_hint_no_hints, I, "0"},
    {"_ora_stat_monitoring", &ora_res.ora_stat_monitoring, I, "0"},
    {"ora_timeout", &ora_res.ora_timeout, T, ""},
    {"ora_alter_session", &ora_res.ora_alter_session, T, ""},
    {"ora_default_tablespace", &ora_res.ora_default_tablespace, T, ""},
    {"ora_temporary_tablespace", &ora_res.ora_temporary_tablespace, T, ""},
    {"ora_init", &ora_res.ora_init, I | AL_RES_OCTAL, "-1"},
    {"ora_use_nchar", &ora_res.ora_use_nchar, I, "1"},
    // The client library's absolute path ("": lib/libclntsh.so under ORACLE_HOME).
    {"oci_library", &ora_res.oci_library, T, ""},
};

dbms_operations g_record;  // the driver record of orasetup

// Text resources may be null, so the code below reads them through this function and treats null
// and empty alike.
const char *text_of(const char *v) { return v ? v : ""; }

void put_env(const char *name, const char *value) { setenv(name, value, 1); }

}  // namespace

OraServerState::~OraServerState() = default;

// Null until ora_attach_driver_record has succeeded. It reads the private record even when
// dbs_server points to another one.
OraServerState *ora_state() { return static_cast<OraServerState *>(g_record.dbms); }

// May be called repeatedly: an existing server record is kept and the state is allocated only
// once. On an allocation failure dbs_errno is 501 and the result -1, but dbs_server may already
// point to the private record.
int ora_attach_driver_record() {
  if (!dbs_server) dbs_server = &g_record;
  if (!g_record.dbms) g_record.dbms = new (std::nothrow) OraServerState;
  if (!g_record.dbms) {
    dbs_errno = 501;
    return -1;
  }
  return 0;
}

// A missing server record or a negative trace value counts as no tracing. Without the test, -1
// would convert to a word with every bit set and switch on all traces.
uint32_t ora_trace_word() {
  int32_t v = dbs_server ? dbs_server->res.tt_sql_trace : -1;
  return v < 0 ? 0 : uint32_t(v);
}
bool ora_tracing(uint32_t bit) { return (ora_trace_word() & bit) != 0; }

int ora_register_resources() {
  if (!dbs_resource_set() && dbs_load_resources() != 0) return -1;
  int failed = 0;
  for (const Row &r : kResources) {
    // Unless the environment variable is present, the column format is fixed at 8 and the resource
    // is not registered, so no resource file can change it through this table.
    if (std::strcmp(r.name, "ora_column_format") == 0 && !std::getenv("OBSOLETE_ORA_COL_FMT")) {
      ora_res.ora_column_format = 8;
      continue;
    }
    // A name that is already registered is skipped, which lets the function run again without
    // adding records twice.
    if (al_find_resource(r.name, 0)) continue;
    // One failure does not stop the loop; the remaining resources are still added and the -1 is
    // returned after the reload.
    if (dbs_add_resource(r.variable, r.flags, r.default_text, r.name, nullptr) != 0) failed = -1;
  }
  // Loaded again, so that the resource files' values of the new records are taken.
  if (dbs_load_resources() != 0) return -1;
  return failed;
}

// Fills the fixed part of the description; the column limits, array sizes and prefetch come from
// ora_apply_column_settings. The texts are string literals, so the description does not own them
// and they must not be freed.
int ora_set_driver_description(OraDescription *d) {
  const int numbers[7] = {7, 1, 0, 2, 36, 35, 36};
  std::memcpy(d->numbers, numbers, sizeof numbers);
  d->temp_prefix = "t$";
  d->profiling = "oraprof";
  d->statistics = "orastat";
  d->storage = "lib/ora/ora_storage";
  d->storage_param = "lib/ora/ora_storage_param";
  d->driver_param = "lib/ora/ora_driver_param";
  d->users = "lib/ora/ora_users";
  d->groups = "lib/ora/ora_groups";
  d->concat = "||";
  d->timestamp_format = "TIMESTAMP '%s'";
  d->describe_mode = 768;
  d->fformat = d->byteorder = 2;
  d->zero = 0;
  d->one = 1;
  if (dbs_server) {
    dbs_server->profiling_resource = d->profiling;
    dbs_server->statistics_resource = d->statistics;
    dbs_server->fformat = d->fformat;
    dbs_server->caps.table_prefix = "";
  }
  return 2;
}

// Reads up to five numbers in braces into ora_timeouts. An empty position keeps its current value:
// "{10,,30}" sets entries 0 and 2 and leaves 1, 3 and 4 alone. Text that does not start with a
// brace is ignored without a message.
void ora_parse_timeout(const char *text) {
  if (!text || text[0] != '{') return;
  // Parsing works on a copy, so text that turns out to be illegal halfway leaves ora_timeouts
  // untouched.
  int values[5] = {ora_timeouts[0], ora_timeouts[1], ora_timeouts[2], ora_timeouts[3], ora_timeouts[4]};
  bool given[5] = {};
  int n = 0;
  bool closed = false, illegal = false;
  std::string digits;
  // Stores the collected digits at position n and clears them for the next entry. An empty entry
  // is accepted, but its given flag stays false.
  auto take = [&]() {
    if (n >= 5) return !digits.empty() ? false : true;
    if (!digits.empty()) {
      values[n] = std::atoi(digits.c_str());
      given[n] = true;
    }
    digits.clear();
    return true;
  };
  for (const char *p = text + 1; *p && !illegal; p++) {
    char c = *p;
    if (c == ' ' || c == '\t') continue;
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (n >= 5 || digits.size() > 9) illegal = true;
      digits += c;
    } else if (c == ',') {
      // The fourth comma moves n to 4, the last slot; a fifth moves it to 5 and makes the text
      // illegal, even if no number follows.
      if (!take() || ++n >= 5) illegal = true;
    } else if (c == '}') {
      if (!take()) illegal = true;
      closed = true;
      break;
    } else {
      illegal = true;
    }
  }
  if (illegal || !closed) {
    dbs_mesg_begin("Timeout Warning", kSource, __LINE__);
    dbs_mesg_append("Warning: illegal timeout string specified: '%s'.", text);
    dbs_mesg_append("\nDefault values taken.");
    dbs_mesg_flush(kSource, __LINE__);
    return;
  }
  // The first and last entries may be 0, the three between must be at least 1. Each entry is
  // judged alone: "{5,0,7}" reports entry 1, yet still stores 5 and 7.
  static const int kMinimum[5] = {0, 1, 1, 1, 0};
  bool reported = false;
  for (int i = 0; i < 5; i++) {
    if (!given[i]) continue;
    if (values[i] < kMinimum[i]) {
      // The heading is written once, before the first bad entry; later ones add their lines to the
      // same message, which is flushed after the loop.
      if (!reported) dbs_mesg_begin("Timeout Warning", kSource, __LINE__);
      if (!reported) dbs_mesg_append("Illegal value in %s: '%s'.", "timeout string", text);
      reported = true;
      dbs_mesg_append("\nTimeout [%d] (%d) should be >= %d.", i, values[i], kMinimum[i]);
      continue;
    }
    ora_timeouts[i] = values[i];
  }
  if (reported) {
    dbs_mesg_append("\nDefault values taken.");
    dbs_mesg_flush(kSource, __LINE__);
  }
  if (ora_tracing())
    std::printf("\nTimeout values : [%d] [%d] [%d] [%d] [%d]", ora_timeouts[0], ora_timeouts[1], ora_timeouts[2],
                ora_timeouts[3], ora_timeouts[4]);
}

// Needs the values from ora_register_resources. It returns nothing: problems are reported as
// messages, and a failed buffer allocation also shows as a null ora_sql_buffer with dbs_errno 501.
void ora_init_settings() {
  // 1. The service name.
  if (!*text_of(ora_res.oracle_service_name)) {
    const char *local = std::getenv("LOCAL");
    // A non-empty LOCAL already in the environment wins over the two_task resource. With neither,
    // LOCAL is left as it is.
    const char *name = local && *local ? local : *text_of(ora_res.two_task) ? ora_res.two_task : nullptr;
    if (name) put_env("LOCAL", name);
  }
  // 2. Compression.
  if (ora_res.ora_sqlnet_compression == 0) {
    put_env("ORA_OCI_NO_OPTIMIZED_FETCH", "1");
    if (ora_tracing()) std::printf("\nDisabled SQL*Net data compression");
  }
  // 3. The Oracle home.
  struct stat st {};
  // An empty path also fails here, since stat rejects it. The message is only a warning, and the
  // remaining steps still run.
  if (stat(text_of(ora_res.oracle_home), &st) != 0 || !S_ISDIR(st.st_mode)) {
    dbs_mesg_begin("Configuration", kSource, __LINE__);
    dbs_mesg_append("Oracle_home '%s' does not exist.\n", text_of(ora_res.oracle_home));
    dbs_mesg_append("check the oracle_home resource.\n");
    dbs_mesg_flush(kSource, __LINE__);
  }
  // 4.-5.
  if (ora_res.ora_init == -1) ora_res.ora_init = int32_t(ORA_INIT_DEFAULT);
  // Cleared before parsing, so that entries missing from the resource end up 0 instead of keeping
  // values from an earlier call.
  std::memset(ora_timeouts, 0, sizeof ora_timeouts);
  if (*text_of(ora_res.ora_timeout)) ora_parse_timeout(ora_res.ora_timeout);
  // 6. The SQL buffer.
  if (ora_tracing()) std::printf("\nallocate_sql_buffer_area size %d.", ora_res.max_sql_buffer);
  // The old buffer is released first, so a repeated call does not leak it; pointers taken from
  // ora_sql_buffer earlier are invalid afterwards. A size of 0 or less takes the same error path
  // as a failed malloc.
  std::free(ora_sql_buffer);
  ora_sql_buffer = ora_res.max_sql_buffer > 0 ? static_cast<char *>(std::malloc(size_t(ora_res.max_sql_buffer))) : nullptr;
  if (!ora_sql_buffer) {
    dbs_errno = 501;
    dbs_mesg_begin("Sql buffer", kSource, __LINE__);
    dbs_mesg_append("Error allocation %d bytes for sql buffer.", ora_res.max_sql_buffer);
    dbs_mesg_flush(kSource, __LINE__);
  }
}

void ora_apply_column_settings(OraDescription *d) {
  // The -1 default is resolved here too, so the result does not depend on ora_init_settings having
  // replaced it.
  uint32_t init = uint32_t(ora_res.ora_init == -1 ? int32_t(ORA_INIT_DEFAULT) : ora_res.ora_init);
  bool short_columns = init & ORA_INIT_SHORT_COLUMNS;
  int format = ora_res.ora_column_format;
  if (format != 7 && format != 8) {
    dbs_mesg_begin("Configuration", kSource, __LINE__);
    dbs_mesg_append("resource 'ora_column_format' should be set to 7 or 8");
    dbs_mesg_append("\nDefault value for Oracle8 will be taken.");
    dbs_mesg_flush(kSource, __LINE__);
    // Only the local copy is corrected; ora_res keeps the rejected value, so the message appears
    // again on the next call.
    format = 8;
  }
  if (format == 7) {
    d->limits[0] = 255, d->limits[1] = 254, d->limits[2] = short_columns ? 255 : 2000;
  } else {
    d->limits[0] = 2000, d->limits[1] = 1000, d->limits[2] = short_columns ? 2000 : 4000;
  }
  // The multibyte limit lies below the character limit by 2 in store mode 2 and by 3 otherwise.
  // Format 8 without short columns gives 4000, hence 3998 or 3997.
  d->limits[3] = d->limits[2] - (TSSstore_mode() == 2 ? 2 : 3);
  if (ora_res.ora_max_array_fetch > 1000) ora_res.ora_max_array_fetch = 1000;
  bool arrays = init & ORA_INIT_ARRAYS;
  d->array_fetch = d->array_insert = true;
  // Without ORA_INIT_ARRAYS both array flags stay true but the sizes are 1, so the resource sizes
  // have no effect.
  d->array_fetch_size = arrays ? ora_res.ora_max_array_fetch : 1;
  d->array_insert_size = arrays ? ora_res.ora_max_array_insert : 1;
  int prefetch = ora_res.vesk_oracle_prefetch;
  d->prefetch = prefetch < 0 ? 0 : prefetch > 1000 ? 1000 : prefetch;
  // The value limited to 0 to 1000 is written back, so that later readers of the resource see the
  // number in use.
  ora_res.vesk_oracle_prefetch = d->prefetch;
  // Any sort other than "binary", in whatever letter case, counts as linguistic, and so does an
  // empty or null one.
  d->linguistic_sort = strcasecmp(text_of(ora_res.nls_sort), "binary") != 0;
  if (ora_res.ora_use_nchar == 0 && TSSstore_mode() == 2) d->column_flags |= 0x1000;
  if (ora_res.max_free_cursors < 0) ora_res.max_free_cursors = 0;
  if (ora_res.retained_cursors < 0) ora_res.retained_cursors = 0;
  if (dbs_server) {
    dbs_server->caps.max_char_length = d->limits[2];
    dbs_server->caps.max_mbchar_length = d->limits[3];
  }
}

// An unset variable gives "ops$", while one set to an empty text stays empty. The answer is cached
// at the first call, so later environment changes have no effect and the returned pointer stays
// usable.
const char *ora_os_authent_prefix() {
  static std::string prefix;
  static bool read = false;
  if (!read) {
    const char *env = std::getenv("OS_AUTHENT_PREFIX");
    prefix = env ? env : "ops$";
    read = true;
  }
  return prefix.c_str();
}

bool ora_is_external_user(const char *user) {
  const char *prefix = ora_os_authent_prefix();
  size_t n = std::strlen(prefix);
  // With an empty prefix every user counts as external, even a null one. Otherwise letter case is
  // ignored: "OPS$SCOTT" matches the prefix "ops$".
  return n == 0 || (user && strncasecmp(user, prefix, n) == 0);
}

std::string ora_shown_sql(const char *sql) {
  std::string s = sql ? sql : "";
  // The search runs on an upper-case copy of equal length, so positions found in it are valid in
  // the original text too.
  std::string upper = s;
  for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  size_t at = upper.find("IDENTIFIED");
  while (at != std::string::npos) {
    size_t by = upper.find_first_not_of(" \t\r\n", at + 10);
    if (by != std::string::npos && upper.compare(by, 2, "BY") == 0) {
      // Everything after BY is dropped, including later clauses: "alter user a identified by b
      // account lock" becomes "alter user a identified by <<HIDDEN>>". IDENTIFIED followed by
      // another word, such as EXTERNALLY, is passed over and the search goes on.
      s = s.substr(0, by + 2) + " <<HIDDEN>>";
      break;
    }
    at = upper.find("IDENTIFIED", at + 10);
  }
  return s;
}

// Adds its result to a message the caller has begun; nothing here begins or flushes one.
void ora_dump_fatal_sql(const char *sql) {
  static std::string own;
  static bool read = false;
  if (!read) {
    const char *env = std::getenv("ORA_DUMP_SQL");
    own = env && *env ? env : "";
    read = true;
  }
  std::string path = own;
  int fd = -1;
  if (!path.empty()) {
    // Appending keeps earlier dumps. Mode 0600 limits a newly created file to its owner, but does
    // not alter the permissions of an existing one.
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      dbs_mesg_append("\nWarning: error %d during open file '%s'.", errno, path.c_str());
      dbs_mesg_append("\nDumping to default log file.");
    }
  }
  if (fd < 0) {
    path = std::string(al_vse_dir()) + "/log/log.ora.sql";
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    dbs_mesg_append("\nCould not dump SQL statement.");
    return;
  }
  FILE *f = fdopen(fd, "a");
  if (!f) {
    // fdopen takes over the descriptor only on success, so it must be closed by hand here; after
    // success fclose closes both.
    close(fd);
    dbs_mesg_append("\nCould not dump SQL statement.");
    return;
  }
  std::time_t now = std::time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  const char *user = std::getenv("USER");
  std::fprintf(f, "\n------ Log Fatal SQL Statement -----");
  std::fprintf(f, "\nUser\t: %s (pid %d)", user ? user : "", int(getpid()));
  std::fprintf(f, "\nDate\t: %4d-%02d-%02d[%02d:%02d:%02d]", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
               t.tm_min, t.tm_sec);
  std::fprintf(f, "\nSQL\t:\n%s", ora_shown_sql(sql).c_str());
  std::fprintf(f, "\n------ End of Log Message -----");
  std::fclose(f);
  dbs_mesg_append("\nSee fatal SQL statement in '%s'.", path.c_str());
}

// Accepts a letter followed by letters, digits, "_", "$" or "#", at most 30 characters in all. An
// empty name fails at the first test, because the terminating null is not a letter.
bool ora_valid_name(const char *name) {
  if (!name || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  size_t n = 0;
  for (const char *p = name; *p; p++, n++) {
    unsigned char c = static_cast<unsigned char>(*p);
    // isalnum depends on the locale and may accept bytes above 127, so these are refused
    // separately.
    if (!(std::isalnum(c) || c == '_' || c == '$' || c == '#') || c > 127) return false;
  }
  return n <= 30;
}

bool ora_valid_password(const char *pw) {
  if (!pw || !*pw || std::strlen(pw) > 30) return false;
  for (const char *p = pw; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    // A double quote would end a quoted password early. Bytes above 127 pass, and the limit of 30
    // counts bytes, not characters.
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Unlike ora_valid_name, this allows a leading digit and up to 64 characters, but neither "$" nor
// "#".
bool ora_valid_sid(const char *sid) {
  if (!sid || !*sid || std::strlen(sid) > 64) return false;
  for (const char *p = sid; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!(std::isalnum(c) || c == '_') || c > 127) return false;
  }
  return true;
}

std::string ora_quote_literal(const char *text) {
  std::string out = "'";
  for (const char *p = text ? text : ""; *p; p++) {
    out += *p;
    // Doubling keeps a quote inside the literal: O'Brien becomes 'O''Brien'. Null gives the empty
    // literal ''.
    if (*p == '\'') out += '\'';
  }
  return out + "'";
}

#ifdef NTV_TEST_SEAMS
void ora_common_reset_for_test() {
  std::memset(ora_timeouts, 0, sizeof ora_timeouts);
  std::free(ora_sql_buffer);
  // Must be null after the free, because ora_init_settings frees this pointer again.
  ora_sql_buffer = nullptr;
}
#endif
