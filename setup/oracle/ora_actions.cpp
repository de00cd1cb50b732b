// The setup actions of orasetup: the hooks that expose the Oracle parameters, check the Oracle
// installation and accounts, write the driver's files and resources, and create the
// tablespaces, the table-owner group user with its role and the installation user, all on the
// DBA session. Names that statements are built from are checked first (logins and tablespaces:
// a letter, then letters, digits, '_', '$' or '#', at most 30); literals have their quotes
// doubled; a password that cannot stand between double quotes is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_path.h"
#include "base/al_res.h"
#include "driver/dbs_error.h"
#include "setup/dbadm.h"
#include "setup/oracle/ora_layer.h"

namespace {

// Carries a setup run from registering its parameters to creating the Oracle accounts, through
// hooks that ora_program hands out in one table. Discovery registers the parameters; Initialize,
// idle until that is done, copies the connection and account values into v, which ValidateConnect
// checks and init_layer uses to open the Oracle layer. Progress between the hooks is kept in the
// private attributes DiscoveryDone and ConnectChkDone. The later hooks read the chosen tablespaces
// from the configuration parameters and choose their statements by the server release, which is
// known only after a logon. All SQL built here runs on the one DBA session.
constexpr int kLocal = 101, kRemote = 102;

// The same names register a parameter and read it back, so a spelling changed in one place only
// would make the reads fail. Of kTspUndo and kTspRoll only one is offered: the first from release
// 9 on, the second below it.
const char kHome[] = "ttvsi.ora.ora_home", kSid[] = "ttvsi.ora.ora_sid", kTns[] = "ttvsi.ora.tnsname",
           kDba[] = "ttvsi.ora.aut_dba", kGroup[] = "ttvsi.ora.aut_group", kUser[] = "ttvsi.ora.aut_user",
           kTspTbl[] = "ttvsi.ora.tsp_tbl", kTspIdx[] = "ttvsi.ora.tsp_idx", kTspTemp[] = "ttvsi.ora.tsp_temp",
           kTspUndo[] = "ttvsi.ora.tsp_undo", kTspRoll[] = "ttvsi.ora.tsp_roll";

// The account values of the run (logins in lower case); cleared when the process ends.
struct Account {
  char login[DBADM_VALUE_SIZE];
  char password[DBADM_VALUE_SIZE];
  // The form of the password that goes into the users and groups files; logons and CREATE USER
  // take the plain one above.
  char stored[DBADM_VALUE_SIZE];
};
// Filled by Initialize and used by ValidateConnect and init_layer. An empty service means that the
// connection goes by the SID.
struct Values {
  Account dba, group, user;
  char home[DBADM_VALUE_SIZE], sid[DBADM_VALUE_SIZE], service[DBADM_VALUE_SIZE];
} v;

// explicit_bzero is used because the compiler may drop a plain memset of memory that is not read
// again.
void clear_values() { explicit_bzero(&v, sizeof v); }

// Set only at the very end of init_layer, so a start that failed half way is made again from the
// beginning.
bool layer_ready = false;

// dbadmMessagePut takes its message number as text, hence the small buffer.
void report(int code, const char *text, int severity = 3) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", code);
  dbadmMessagePut(number, text, severity);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The text is cut at 2047 characters; the attribute on the declaration lets the compiler check the
// arguments against the format.
std::string format(const char *fmt, ...) {
  char text[2048];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

void lower(char *text) {
  // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
  // give.
  for (char *p = text; *p; p++) *p = char(std::tolower(static_cast<unsigned char>(*p)));
}

bool directory_exists(const char *path) {
  struct stat st {};
  // A relative path is refused before stat is tried, since its meaning would depend on the working
  // directory.
  return path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The return value says whether the parameter could be read, *value whether it is exactly "TRUE".
// ValidateInput needs both, as a missing parameter must not count as a "FALSE" one.
bool is_true(const char *name, bool *value) {
  char text[DBADM_VALUE_SIZE] = "";
  if (dbadmConfigParamGet(name, text, nullptr, nullptr, nullptr, nullptr) != 0) return false;
  *value = std::strcmp(text, "TRUE") == 0;
  return true;
}

// An unreadable parameter and an empty one both give an empty string; GenerateStorage, which must
// tell them apart, asks for the parameter itself.
std::string config_value(const char *name) {
  char text[DBADM_VALUE_SIZE] = "";
  if (dbadmConfigParamGet(name, text, nullptr, nullptr, nullptr, nullptr) != 0) return "";
  return text;
}

// False as well while the server version is still zero, so it is meaningful only after the DBA
// logon has attached the server.
bool release9() { return oci_server_version[0] >= 9; }

// A name that al_find_resource does not know is passed over without a message.
void set_resource(const char *name, const char *value) {
  if (AlResource *r = al_find_resource(name, 0)) al_set_resource_value(r, value, 1);
}

// The default DBA password: the first line of lib/ora/ora_dba_password under the installation,
// taken only from a regular file of the user's own that nobody else may read (0600).
std::string default_dba_password() {
  std::string path = std::string(al_vse_dir()) + "/lib/ora/ora_dba_password";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  // The mask 077 covers every right of group and others: 0640 leaves 040 and is refused, 0600
  // leaves 0 and passes.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) || st.st_uid != geteuid()) {
    std::printf("Default DBA password ignored: '%s' must be a file of its owner alone (0600)\n", path.c_str());
    return "";
  }
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return "";
  char line[64] = "";
  if (!std::fgets(line, sizeof line, f)) line[0] = 0;
  std::fclose(f);
  // Cuts at the first carriage return or newline, so a file with either kind of line end gives the
  // same password.
  line[std::strcspn(line, "\r\n")] = 0;
  std::string pw = line;
  // Only the buffer is cleared here; the returned string is the caller's to clear, as Discovery
  // does.
  explicit_bzero(line, sizeof line);
  return pw;
}

int read_account(const char *name, Account *a, int code) {
  int r = dbadmAuthParamGet(name, a->login, a->password, a->stored);
  if (r != 0) {
    report(code, name);
    return r;
  }
  // One spelling of the login lets same_password compare accounts with strcmp and gives the
  // statements and files the same name.
  lower(a->login);
  return 0;
}

// Initialising the Oracle layer (once per process).
int init_layer() {
  // Runs the steps in a fixed order: driver record, resources, settings, then the connection
  // itself. It takes the DBA login, home, SID and service from v, so Initialize must have read
  // them first.
  if (layer_ready) return 0;
  dbs_errno = 0;
  if (ora_attach_driver_record() != 0) {
    dbs_errno = 501;
    return 1;
  }
  OraServerState *st = ora_state();
  ora_set_driver_description(&st->description);
  if (ora_register_resources() != 0) return 1;
  // These come after ora_register_resources because set_resource skips a name it cannot find, and
  // before ora_init_settings so that the settings are made with these values in place.
  set_resource("oracle_home", v.home);
  set_resource("oracle_service_name", v.service);
  set_resource("oracle_sid", v.sid);
  ora_init_settings();
  ora_apply_column_settings(&st->description);
  st->dba_name = v.dba.login;
  st->dba_password = v.dba.password;
  // The resources of the layer (the trace bit on for this step only); none holds a secret.
  int32_t trace = dbs_server->res.tt_sql_trace;
  dbs_server->res.tt_sql_trace = int32_t(ORA_TRACE);
  std::printf("\nOracle resources:");
  for (const char *name : {"nls_lang", "nls_sort", "oracle_home", "oracle_service_name", "oracle_sid", "two_task",
                           "ora_timeout", "ora_init", "use_oci7_interface", "oci_library"}) {
    char value[1024] = "";
    if (al_get_resource(name, value, sizeof value) == 1) std::printf("\n    %-25s %s", name, value);
  }
  std::printf("\n");
  // The caller's trace setting comes back before the layer starts, so the trace bit covers only
  // the list above.
  dbs_server->res.tt_sql_trace = trace;
  if (ora_initialize(st) != 0) return 1;
  layer_ready = true;
  return 0;
}

// The DBA session, logged on at first use.
bool dba_session() {
  // An open session is reused, so each operation below can begin with this call at little cost.
  if (ora_dba_session()) return true;
  return ora_dba_logon() == 0;
}

// ---- Account and tablespace operations ---------------------------------------------------------------

int ORA_user_exists(const char *user, bool *exists) {
  // The answer goes into *exists, while the return value only tells whether the question could be
  // asked. A failure without an error number becomes 1, so that it cannot pass for success.
  std::printf("ORA_user_exists( %s )\n", user);
  if (!dba_session()) return dbs_errno ? dbs_errno : 1;
  char name[31] = "";
  OraOutput out[] = {{5, int32_t(sizeof name), name}, {0, 0, nullptr}};
  OraQuery q;
  q.session = ora_dba_session();
  // Both sides are upper-cased because logins are kept in lower case here, while Oracle stores
  // unquoted names in upper case.
  if (ora_query_open(&q, out, "SELECT\t\tusername FROM\t\tall_users WHERE\t\tupper( username ) = upper( %s ) ",
                     ora_quote_literal(user).c_str()) != 0)
    return dbs_errno;
  *exists = ora_query_fetch(&q) == 0;
  ora_query_close(&q);
  std::printf(*exists ? "user exists\n" : "user does not exist\n");
  return 0;
}

// One row is enough to answer, so only the first table is fetched; its name serves the trace line.
int ORA_user_owns_tables(const char *user, bool *owns) {
  std::printf("ORA_user_owns_tables( %s )\n", user);
  if (!dba_session()) return dbs_errno ? dbs_errno : 1;
  char name[31] = "";
  OraOutput out[] = {{5, int32_t(sizeof name), name}, {0, 0, nullptr}};
  OraQuery q;
  q.session = ora_dba_session();
  if (ora_query_open(&q, out, "SELECT\t\ttable_name FROM\t\tall_tables WHERE\t\tupper( owner ) = upper( %s ) ",
                     ora_quote_literal(user).c_str()) != 0)
    return dbs_errno;
  *owns = ora_query_fetch(&q) == 0;
  ora_query_close(&q);
  if (*owns) std::printf("owner has at least one table: %s\n", name);
  else std::printf("owner has no tables\n");
  return 0;
}

// With contents null all tablespaces are listed, as ValidateConnect asks below release 9;
// otherwise only those of the given kind, "UNDO" for example.
int ORA_get_tablespaces(const char *contents, std::vector<std::string> *names) {
  std::printf("ORA_get_tablespaces( %s )\n", contents ? contents : "");
  if (!dba_session()) return dbs_errno ? dbs_errno : 1;
  char name[31] = "";
  OraOutput out[] = {{5, int32_t(sizeof name), name}, {0, 0, nullptr}};
  OraQuery q;
  q.session = ora_dba_session();
  int rc = contents
               ? ora_query_open(&q, out,
                                "SELECT distinct tablespace_name FROM   dba_tablespaces WHERE  upper( contents ) = "
                                "upper( %s ) ORDER BY 1",
                                ora_quote_literal(contents).c_str())
               : ora_query_open(&q, out, "SELECT distinct tablespace_name FROM   dba_tablespaces ORDER BY 1");
  if (rc != 0) return dbs_errno;
  // Cleared only once the query is open, so a failed call leaves the caller's list as it was.
  names->clear();
  while (ora_query_fetch(&q) == 0) names->push_back(name);
  ora_query_close(&q);
  return 0;
}

// Puts the database's own settings together in the form of NLS_LANG: AMERICAN, AMERICA and
// AL32UTF8 give "american_america.al32utf8".
std::string ORA_get_nls_lang() {
  std::printf("ORA_get_nls_lang()\n");
  if (!dba_session()) return "";
  std::string parts[3];
  const char *const items[3] = {"NLS_LANGUAGE", "NLS_TERRITORY", "NLS_CHARACTERSET"};
  for (int i = 0; i < 3; i++) {
    char value[65] = "";
    OraOutput out[] = {{5, int32_t(sizeof value), value}, {0, 0, nullptr}};
    OraQuery q;
    q.session = ora_dba_session();
    if (ora_query_open(&q, out, "SELECT lower(value) FROM v$nls_parameters WHERE parameter = '%s' ", items[i]) != 0)
      continue;
    if (ora_query_fetch(&q) == 0) parts[i] = value;
    ora_query_close(&q);
  }
  // Only the character set is indispensable. A missing language or territory leaves its place
  // empty, as in "_america.al32utf8".
  if (parts[2].empty()) return "";
  return parts[0] + "_" + parts[1] + "." + parts[2];
}

int ORA_get_tablespace_data(const char *tablespace, const char *storage, int option_set) {
  std::printf("ORA_get_tablespace_data( %s, %s )\n", tablespace, storage);
  if (!dba_session()) return dbs_errno ? dbs_errno : 1;
  // The old entries go first, so that a repeated validation does not list the same files twice.
  dbadmStorageParamClear(option_set, storage, 0);
  // From release 9 on the files of the temporary tablespace are looked up in dba_temp_files, those
  // of the others in dba_data_files.
  bool temp = std::strcmp(storage, "ttvsi.dba.temporary") == 0 && release9();
  char file[513] = "";
  int32_t size = 0;
  OraOutput out[] = {{5, int32_t(sizeof file), file}, {3, int32_t(sizeof size), &size}, {0, 0, nullptr}};
  OraQuery q;
  q.session = ora_dba_session();
  // The view name is one of two constants and goes in as it is; only the tablespace name needs
  // quoting. The size is turned into megabytes: 104857600 bytes give 100.
  if (ora_query_open(&q, out, "SELECT\t\tfile_name, bytes/1024/1024 FROM\t\t%s WHERE\t\ttablespace_name\t= upper( %s ) ",
                     temp ? "dba_temp_files" : "dba_data_files", ora_quote_literal(tablespace).c_str()) != 0)
    return dbs_errno;
  while (ora_query_fetch(&q) == 0) dbadmStorageParamPut(storage, option_set, file, int(size), 0);
  ora_query_close(&q);
  return 0;
}

// CREATE USER with the password between double quotes: refused (5007) when it cannot stand there.
int create_user(const char *login, const char *password) {
  // CREATE USER cannot take a name or a password as a bound value, so both are checked before they
  // become part of the statement's text.
  if (!ora_valid_name(login) || !ora_valid_password(password)) {
    dbs_errno = 5007;
    return 5007;
  }
  int rc = ora_exec(ora_dba_session(), "CREATE USER %s IDENTIFIED BY \"%s\"", login, password);
  // Error 2920 counts as success, so the caller goes on to its grants.
  return rc == 2920 ? 0 : rc;
}

// The ora_default_tablespace resource goes before the parameter chosen in the setup. An empty or
// invalid name leaves that setting of the account alone, and the outcome of the statements does
// not stop the caller.
void alter_tablespaces(const char *login) {
  std::string deflt = ora_res.ora_default_tablespace && *ora_res.ora_default_tablespace
                          ? ora_res.ora_default_tablespace
                          : config_value(kTspTbl);
  if (!deflt.empty() && ora_valid_name(deflt.c_str()))
    ora_exec(ora_dba_session(), "ALTER USER %s DEFAULT TABLESPACE %s", login, deflt.c_str());
  std::string temp = config_value(kTspTemp);
  if (!temp.empty() && ora_valid_name(temp.c_str()))
    ora_exec(ora_dba_session(), "ALTER USER %s TEMPORARY TABLESPACE %s", login, temp.c_str());
}

int ORA_add_group(const char *group, const char *password) {
  // The password appears only as a pointer, so the trace never shows its text.
  std::printf("ORA_add_group( %s, %p )\n", group, static_cast<const void *>(password));
  if (!dba_session()) return dbs_errno ? dbs_errno : 1;
  if (!ora_valid_name(group)) return dbs_errno = 5007;
  // A logon that works proves that the account exists with this password, so only the role and the
  // grants remain to be done.
  if (!ora_test_logon(group, password)) {
    int rc = create_user(group, password);
    if (rc != 0) return rc;
  }
  alter_tablespaces(group);
  // The role is the group's name behind R_: group vesk gets R_vesk. ORA_add_user and
  // ORA_drop_group build the same name and must stay in step.
  int rc = ora_exec(ora_dba_session(), "CREATE ROLE %s%s", "R_", group);
  if (rc != 0 && rc != 2921) return rc;
  // A failed grant does not stop the next one; it is remembered and returned as 1.
  int result = 0;
  if (ora_exec(ora_dba_session(), "GRANT connect, resource, %s%s TO %s", "R_", group, group) != 0) result = 1;
  if (release9() && ora_exec(ora_dba_session(), "GRANT query rewrite TO %s", group) != 0) result = 1;
  return result;
}

int ORA_add_user(const char *user, const char *password, const char *group) {
  std::printf("ORA_add_user( %s, %p, %s )\n", user, static_cast<const void *>(password), group);
  if (!dba_session()) return dbs_errno ? dbs_errno : 1;
  if (!ora_valid_name(user) || !ora_valid_name(group)) return dbs_errno = 5007;
  if (!ora_test_logon(user, password)) {
    int rc = create_user(user, password);
    if (rc != 0) return rc;
  }
  // The user gets its rights through the group's role, so ORA_add_group must have created that
  // role before.
  if (ora_exec(ora_dba_session(), "GRANT connect, R_%s TO %s", group, user) != 0) return 1;
  if (release9() && ora_exec(ora_dba_session(), "GRANT query rewrite TO %s", user) != 0) return 1;
  alter_tablespaces(user);
  return 0;
}

int ORA_drop_group(const char *group) {
  std::printf("ORA_drop_group( %s )\n", group);
  if (!dba_session()) return dbs_errno ? dbs_errno : 1;
  if (!ora_valid_name(group)) return dbs_errno = 5007;
  // CASCADE takes the user's tables and other objects along. Error 2918 is passed over, so that
  // the role is still dropped when a run is repeated.
  int rc = ora_exec(ora_dba_session(), "DROP USER %s CASCADE", group);
  if (rc != 0 && rc != 2918) return rc;
  rc = ora_exec(ora_dba_session(), "DROP ROLE R_%s ", group);
  return rc == 2919 ? 0 : rc;
}

// One tablespace the setup looks after: the storage parameter that lists its files, the releases
// it applies to and where its name comes from.
struct Tablespace {
  const char *storage;
  bool fixed;
  int condition;  // 0 always; 1 skipped above release `release`; -1 skipped below it
  int release;
  const char *name;  // the fixed name or its parameter
};
// The limits of rollback and undo meet, so each release gets one of them: release 8 keeps rollback
// (8 is not above 8) and skips undo (8 is below 9), release 10 does the reverse.
const Tablespace kTablespaces[] = {
    {"ttvsi.dba.system", true, 0, 0, "SYSTEM"},
    {"ttvsi.dba.rollback", false, 1, 8, kTspRoll},
    {"ttvsi.dba.undo", false, -1, 9, kTspUndo},
    {"ttvsi.dba.temporary", false, 0, 0, kTspTemp},
    {"ttvsi.dba.data", false, 0, 0, kTspTbl},
    {"ttvsi.dba.index", false, 0, 0, kTspIdx},
};

// Brings each tablespace that applies up to its list of files: the first file of a missing
// tablespace creates it, the others are added. Files the database already has are passed over, so
// the call can be repeated after a failure part of the way.
int ORA_make_tablespaces() {
  std::printf("ORA_make_tablespaces()\n");
  if (!dba_session()) return dbs_errno ? dbs_errno : 1;
  int major = oci_server_version[0];
  for (const Tablespace &t : kTablespaces) {
    if (t.condition == 1 && major > t.release) {
      std::printf("skipped tablespace = %s; oracle version > %d\n", t.storage, t.release);
      continue;
    }
    if (t.condition == -1 && major < t.release) {
      std::printf("skipped tablespace = %s; oracle version < %d\n", t.storage, t.release);
      continue;
    }
    std::string name = t.fixed ? t.name : config_value(t.name);
    std::printf("tablespace = %s\n", name.c_str());
    // The name stands unquoted in the statements below, so it must pass the name check; a
    // parameter that was not set reads as empty and ends the run here.
    if (!ora_valid_name(name.c_str())) {
      report(1, format("Tablespace name '%s' is not valid", name.c_str()).c_str());
      return 1;
    }
    char found[31] = "", contents[31] = "";
    OraOutput out[] = {{5, 31, found}, {5, 31, contents}, {0, 0, nullptr}};
    OraQuery q;
    q.session = ora_dba_session();
    if (ora_query_open(&q, out,
                       "SELECT\t\ttablespace_name, contents FROM\t\tdba_tablespaces WHERE\t\ttablespace_name\t= "
                       "upper( %s ) ",
                       ora_quote_literal(name.c_str()).c_str()) != 0)
      return dbs_errno;
    bool exists = ora_query_fetch(&q) == 0;
    ora_query_close(&q);
    std::printf(exists ? "tablespace exists\n" : "tablespace must be created\n");
    // Entries are asked for by index until the call fails. A tablespace without a usable entry is
    // not created, because creation needs a first file.
    for (int i = 0;; i++) {
      char file[DBADM_VALUE_SIZE] = "";
      int size = 0, is_protected = 0;
      char raw[17] = "";
      if (dbadmStorageParamGet(t.storage, i, file, &size, &is_protected, raw) != 0) break;
      if (is_protected) {
        std::printf("Skipped fixed entry file %s size %d\n", file, size);
        continue;
      }
      std::string literal = ora_quote_literal(file);
      // Decides between TEMPFILE and DATAFILE by the kind the tablespace has now, which the CREATE
      // branches below keep up to date.
      bool temp_files = major > 8 && contents[0] == 'T';
      char seen[513] = "";
      OraOutput fo[] = {{5, int32_t(sizeof seen), seen}, {0, 0, nullptr}};
      OraQuery fq;
      fq.session = ora_dba_session();
      if (ora_query_open(&fq, fo, "SELECT\t\tfile_name FROM\t\t%s WHERE\t\tupper(file_name) = upper( %s ) ",
                         temp_files ? "dba_temp_files" : "dba_data_files", literal.c_str()) != 0)
        return dbs_errno;
      bool file_exists = ora_query_fetch(&fq) == 0;
      ora_query_close(&fq);
      if (file_exists) {
        std::printf("Data file %s exists\n", file);
        continue;
      }
      int rc;
      if (exists) {
        rc = temp_files ? ora_exec(ora_dba_session(), "ALTER TABLESPACE\t%s ADD TEMPFILE\t\t%s SIZE %dM ",
                                   name.c_str(), literal.c_str(), size)
                        : ora_exec(ora_dba_session(), "ALTER TABLESPACE\t%s ADD DATAFILE\t\t%s SIZE %dM ",
                                   name.c_str(), literal.c_str(), size);
      } else if (major >= 9 && std::strcmp(t.storage, "ttvsi.dba.temporary") == 0) {
        rc = ora_exec(ora_dba_session(), "CREATE TEMPORARY TABLESPACE\t%s TEMPFILE\t\t%s SIZE %dM ", name.c_str(),
                      literal.c_str(), size);
        // Remembers the new kind for the next entry: with two temporary files the first runs
        // CREATE TEMPORARY TABLESPACE, and the second finds 'T' here and becomes ADD TEMPFILE.
        std::strcpy(contents, "TEMPORARY");
      } else if (major >= 9 && std::strcmp(t.storage, "ttvsi.dba.undo") == 0) {
        rc = ora_exec(ora_dba_session(), "CREATE UNDO TABLESPACE\t%s DATAFILE\t\t%s SIZE %dM ", name.c_str(),
                      literal.c_str(), size);
        std::strcpy(contents, "UNDO");
      } else {
        // Takes the remaining cases, among them the temporary tablespace below release 9, which is
        // then made with an ordinary data file.
        rc = ora_exec(ora_dba_session(),
                      "CREATE TABLESPACE\t%s DATAFILE\t\t%s SIZE %dM DEFAULT STORAGE \t( maxextents unlimited ) ",
                      name.c_str(), literal.c_str(), size);
        std::strcpy(contents, "PERMANENT");
      }
      if (rc != 0) {
        report(1, format("dbs_errno = %d. Tablespace %s, datafile %s, size %dM", rc, name.c_str(), file, size).c_str());
        return rc;
      }
      // From here on the remaining entries of this tablespace are added with ALTER TABLESPACE.
      exists = true;
    }
  }
  return 0;
}

// ---- The hooks --------------------------------------------------------------------------------

int Initialize() {
  char value[DBADM_VALUE_SIZE] = "";
  // Before Discovery has finished there are no parameters to read, so this is a normal end and not
  // an error.
  if (dbadmPrivateAttributeGet("DiscoveryDone", value) != 0) {
    std::printf("Ora Discovery not yet finished, no Oracle initialization needed.\n");
    return 0;
  }
  std::printf("Ora Initialize Oracle Settings\n");
  int r;
  // The service name belongs to the remote option set only, so failing to read it selects the
  // connection by SID instead of ending the hook.
  if (dbadmConnectParamGet(kTns, v.service) != 0) {
    v.service[0] = 0;
    std::printf("Ora Connection based on local oracle_sid\n");
    if ((r = dbadmConnectParamGet(kSid, v.sid)) != 0) {
      report(5008, kSid);
      return r;
    }
  } else {
    std::printf("Ora Connection based on oracle_service_name\n");
  }
  if ((r = dbadmConnectParamGet(kHome, v.home)) != 0) {
    report(5008, kHome);
    return r;
  }
  // Only an absolute directory that exists goes into the environment.
  if (*v.home && directory_exists(v.home)) setenv("ORACLE_HOME", v.home, 1);
  // The chain stops at the first account that cannot be read and leaves its result in r;
  // read_account has already reported it.
  if ((r = read_account(kDba, &v.dba, 5007)) || (r = read_account(kGroup, &v.group, 5007)) ||
      (r = read_account(kUser, &v.user, 5007)))
    return r;
  // Until a connection check has passed once, Oracle is left alone here and ValidateConnect opens
  // the layer.
  if (dbadmPrivateAttributeGet("ConnectChkDone", value) != 0) return 0;
  std::printf("Ora Initialize Oracle Settings\n");
  // The failure is reported but does not end the hook: layer_ready stays false, which makes
  // ValidateConnect try again.
  if (init_layer() != 0) report(5012, "");
  return 0;
}

int Discovery(const char *) {
  std::printf(">>dbadmAttributeSet\n");
  dbadmAttributeSet("UNICODE_SUPPORTED", "TRUE");
  std::printf("<<dbadmAttributeSet\n");
  std::printf(">>dbadmDatabaseValidateConf\n");
  int r = dbadmDatabaseValidateConf(1);
  std::printf("<<dbadmDatabaseValidateConf\n");
  if (r != 0) {
    report(5000, "");
    return 1;
  }
  // The option sets come first because the parameters and help numbers below are attached to them
  // by number.
  for (auto [id, name] : {std::pair{kLocal, "ttvsi.ora.optsetloc"}, std::pair{kRemote, "ttvsi.ora.optsetrem"}}) {
    std::printf("Ora Optionset: %s\n", name);
    if ((r = dbadmOptionSetCreate(id, name)) != 0) {
      report(5000, name);
      return r;
    }
  }
  struct Connect {
    const char *name;
    int set;
  };
  // The Oracle home is asked for in both sets, the SID only in the local one and the service name
  // only in the remote one.
  for (const Connect &c : {Connect{kHome, DBADM_ALL_OPTION_SETS}, Connect{kSid, kLocal}, Connect{kTns, kRemote}}) {
    std::printf("Ora Connect Param: %s\n", c.name);
    if ((r = dbadmConnectParamAdd(c.name, c.set, "")) != 0) {
      report(5002, c.name);
      return r;
    }
  }
  std::string dba_password = default_dba_password();
  struct Auth {
    const char *name, *login;
    int type;
    const char *password;
    int changeable, uninstall;
  };
  // The table points into dba_password, so that string may be cleared only after the loop, or just
  // before leaving it on a failure.
  const Auth auths[] = {{kDba, "system", 4, dba_password.c_str(), 0, 1},
                        {kGroup, "vesk", 2, "", 1, 0},
                        {kUser, "", 1, "", 1, 0}};
  for (const Auth &a : auths) {
    std::printf("Ora Authentication Param: %s\n", a.name);
    if ((r = dbadmAuthParamAdd(a.name, a.login, a.type, a.password, a.changeable, a.uninstall)) != 0) {
      report(5001, a.name);
      explicit_bzero(dba_password.data(), dba_password.size());
      return r;
    }
  }
  explicit_bzero(dba_password.data(), dba_password.size());
  struct Help {
    const char *label;
    int id, kind;
  };
  std::printf("Ora Help ID: %s\n>>dbadmHelpIdPutValue\n", "Option Set");
  if ((r = dbadmHelpIdPutValue(DBADM_ALL_OPTION_SETS, 5301, 0)) != 0) {
    report(5005, "Option Set");
    return r;
  }
  const Help helps[] = {{"Auth Param", 5302, 1},    {"Connect Param", 5303, 2}, {"Config Param", 5304, 3},
                        {"Storage Param", 5305, 4}, {"Resource file", 5307, 5}, {"Storage File", 5306, 6},
                        {"Driver param file", 5308, 7}};
  // Each of the seven help entries is registered for both option sets, 14 calls in all.
  for (int set : {kLocal, kRemote})
    for (const Help &h : helps) {
      std::printf("Ora Help ID: %s\n>>dbadmHelpIdPutValue\n", h.label);
      if ((r = dbadmHelpIdPutValue(set, h.id, h.kind)) != 0) {
        report(5005, h.label);
        return r;
      }
    }
  // Set last, so that Initialize stays idle after a Discovery that stopped at one of the steps
  // above.
  dbadmPrivateAttributePut("DiscoveryDone", "TRUE");
  return 0;
}

// Two accounts with one login must have one password: false (both marked) when they differ.
bool same_password(const char *what, Account &a, const char *a_name, Account &b, const char *b_name) {
  // Different logins have nothing to agree on. Both were put in lower case when read, so SYSTEM
  // and system count as one account, while the passwords must match exactly.
  if (std::strcmp(a.login, b.login) != 0) return true;
  std::printf("%s account shared\n", what);
  if (std::strcmp(a.password, b.password) == 0) {
    std::printf("Passwords are equal\n");
    return true;
  }
  std::printf("Passwords differ (error!)\n");
  dbadmSetAuthParamValid(a_name);
  dbadmSetAuthParamValid(b_name);
  return false;
}

// Goes from cheap checks to costly ones: the values in v, then the layer and the DBA logon, then
// the existing accounts. Only then are the tablespace lists and the configuration parameters
// offered, since both need the open session.
int ValidateConnect(int set) {
  // A local connection must not carry a service name left from before: init_layer hands it to the
  // layer, and the error text below chooses its wording by it.
  if (set == kLocal) v.service[0] = 0;
  else if (set != kRemote) {
    report(1300, "Unknown OptionSet");
    return 1;
  }
  if (!directory_exists(v.home)) {
    std::printf("Oracle home does not exist\n");
    report(5012, format("Oracle Home '%s' does not exist", v.home).c_str());
    dbadmSetConnectParamValid(kHome);
    return 1;
  }
  if (set == kLocal && !ora_valid_sid(v.sid)) {
    report(5012, format("Oracle Sid '%s' is not a valid name", v.sid).c_str());
    dbadmSetConnectParamValid(kSid);
    return 1;
  }
  bool ok = same_password("DBA and group", v.dba, kDba, v.group, kGroup);
  // The call stands before "&& ok", so it runs even when the first pair differed, and all wrong
  // pairs are marked in one pass.
  ok = same_password("DBA and install-user", v.dba, kDba, v.user, kUser) && ok;
  if (!same_password("Group and install-user", v.group, kGroup, v.user, kUser) || !ok) {
    report(5304, "Oracle accounts are shared, but passwords differ");
    return 1;
  }
  // The accounts that statements are built from.
  for (auto [name, account] : {std::pair{kGroup, &v.group}, std::pair{kUser, &v.user}}) {
    if (!ora_valid_name(account->login) || !ora_valid_password(account->password)) {
      report(5007, format("%s: a login is a letter, then letters, digits, '_', '$' or '#' (at most 30); a password "
                          "holds no '\"' and no control character",
                          name)
                       .c_str());
      dbadmSetAuthParamValid(name);
      return 1;
    }
  }
  char value[DBADM_VALUE_SIZE] = "";
  // Also when an earlier run's check passed but the layer could not be initialised in this one.
  if (dbadmPrivateAttributeGet("ConnectChkDone", value) != 0 || !layer_ready) {
    std::printf("Initialize Oracle\n");
    if (init_layer() != 0) {
      std::string m = format("Can not connect to Oracle.\nOracle Home = '%s', ", v.home);
      if (set == kLocal) m += format("Oracle Sid = '%s', ", v.sid);
      else m += format("Oracle Service Names = '%s', ", v.service);
      dbadmSetConnectParamValid(kHome);
      dbadmSetConnectParamValid(set == kLocal ? kSid : kTns);
      report(5012, m.c_str());
      return 1;
    }
  }
  // Tests the DBA login even when the layer was already open, so a password changed since then is
  // noticed.
  if (!ora_test_logon(v.dba.login, v.dba.password)) {
    std::printf("Ora Database DBA login Failed\n");
    report(5012, *v.service ? format("Vesk Error = %d, Oracle Service Name = '%s'", dbs_errno, v.service).c_str()
                            : format("Vesk Error = %d, Oracle Sid = '%s'", dbs_errno, v.sid).c_str());
    dbadmSetAuthParamValid(kDba);
    return 1;
  }
  std::printf("Ora Database DBA login succeeded\n");
  char uninstall[DBADM_VALUE_SIZE] = "";
  // An uninstall ends here because an existing group with tables, an error for an installation, is
  // what it expects to find.
  if (dbadmAttributeGet("DATABASE_UNINSTALL", uninstall) == 0 && std::strcmp(uninstall, "TRUE") == 0) {
    std::printf("Uninstall active, so no user check\n");
    return 0;
  }
  if (!dba_session()) return 1;
  bool exists = false;
  if (ORA_user_exists(v.group.login, &exists) != 0) return 1;
  if (exists) {
    std::printf("Ora Database VESK GROUP already exists\n");
    bool owns = false;
    // An existing group user is accepted only while it owns no table, so that the setup does not
    // mix with data already there.
    if (ORA_user_owns_tables(v.group.login, &owns) != 0) return 1;
    if (owns) {
      report(5303, format("Vesk table owner %s already exists and owns data", v.group.login).c_str());
      dbadmSetAuthParamValid(kGroup);
      return 1;
    }
    std::printf("VESK GROUP exists, but owns no tables\n");
    // ORA_add_group takes a failed logon as the sign to create the user, so a wrong password for
    // an existing account has to be caught here.
    if (!ora_test_logon(v.group.login, v.group.password)) {
      report(5304, format("The Oracle password of the existing Vesk table owner %s is not correct", v.group.login).c_str());
      dbadmSetAuthParamValid(kGroup);
      return 1;
    }
  } else {
    std::printf("VESK GROUP does not exist\n");
  }
  if (ORA_user_exists(v.user.login, &exists) != 0) return 1;
  if (exists) {
    std::printf("Ora Database INSTALL USER already exists\n");
    if (!ora_test_logon(v.user.login, v.user.password)) {
      report(5305, format("The Oracle password of the existing installation user %s is not correct", v.user.login).c_str());
      dbadmSetAuthParamValid(kUser);
      return 1;
    }
  } else {
    std::printf("INSTALL USER does not exist\n");
  }
  dbadmDatabaseExists(0);
  // The tablespace drop-downs.
  std::vector<std::string> permanent, temporary, undo;
  // Below release 9 the lists are not split by kind: each drop-down offers all tablespaces.
  if (release9()) {
    if (ORA_get_tablespaces("PERMANENT", &permanent) || ORA_get_tablespaces("TEMPORARY", &temporary) ||
        ORA_get_tablespaces("UNDO", &undo))
      return 1;
  } else {
    if (ORA_get_tablespaces(nullptr, &permanent)) return 1;
    temporary = undo = permanent;
  }
  struct Drop {
    const char *name, *deflt;
    const std::vector<std::string> *list;
  };
  std::vector<Drop> drops = {{kTspTbl, "datspace", &permanent}, {kTspIdx, "idxspace", &permanent},
                             {kTspTemp, "TEMP", &temporary}};
  drops.push_back(release9() ? Drop{kTspUndo, "UNDOTBS1", &undo} : Drop{kTspRoll, "RBS", &permanent});
  for (const Drop &d : drops) {
    std::vector<const char *> choices;
    for (const std::string &s : *d.list) choices.push_back(s.c_str());
    // The null ends the list for dbadmConfigParamAddDropdown. The pointers belong to the strings
    // in the three vectors, which must not change while choices is in use.
    choices.push_back(nullptr);
    int r = dbadmConfigParamAddDropdown(d.name, set, "", d.deflt, choices.data(), 0);
    if (r != 0) {
      report(5003, d.name);
      return r;
    }
  }
  struct Config {
    const char *name;
    int type;
    const char *deflt, *minimum, *maximum;
  };
  // Switches have type 1 and no limits; the two array sizes have type 4 and run from 1 to 100,
  // with 5 as the default.
  const Config configs[] = {{"ttvsi.ora.cfg_optim", 1, "TRUE", nullptr, nullptr},
                            {"ttvsi.ora.cfg_lcki", 1, "TRUE", nullptr, nullptr},
                            {"ttvsi.ora.cfg_lcku", 1, "FALSE", nullptr, nullptr},
                            {"ttvsi.ora.cfg_lckd", 1, "FALSE", nullptr, nullptr},
                            {"ttvsi.ora.cfg_array", 1, "FALSE", nullptr, nullptr},
                            {"ttvsi.ora.cfg_arr_f", 4, "5", "1", "100"},
                            {"ttvsi.ora.cfg_arr_i", 4, "5", "1", "100"}};
  int result = 0;
  for (const Config &c : configs) {
    std::printf(">>dbadmConfigParamAdd\n");
    if (c.type < 1 || c.type > 6) {
      result = 1;
      break;
    }
    if ((result = dbadmConfigParamAdd(c.name, set, "", c.deflt, c.minimum, c.maximum, 0, c.type)) != 0) break;
  }
  dbadmPrivateAttributePut("ConnectChkDone", "TRUE");
  return result;
}

// Offers the storage parameters for the tablespaces chosen before and fills each with the files
// the database already has. The choice between undo and rollback follows the server release, so a
// logon must have taken place.
int ValidateConf(int set) {
  struct Storage {
    const char *name, *tablespace;
    bool fixed;
  };
  std::vector<Storage> list = {{"ttvsi.dba.system", "SYSTEM", true}, {"ttvsi.dba.temporary", kTspTemp, false}};
  list.push_back(release9() ? Storage{"ttvsi.dba.undo", kTspUndo, false} : Storage{"ttvsi.dba.rollback", kTspRoll, false});
  list.push_back({"ttvsi.dba.data", kTspTbl, false});
  list.push_back({"ttvsi.dba.index", kTspIdx, false});
  for (const Storage &s : list) {
    // Data and index get a minimum of 1024, the others 100.
    int minimum = std::strcmp(s.name, "ttvsi.dba.data") == 0 || std::strcmp(s.name, "ttvsi.dba.index") == 0 ? 1024 : 100;
    int r = dbadmStorageParamAdd(s.name, set, "", 0, minimum, 2147483647, 16, nullptr);
    if (r != 0) {
      report(5004, s.name);
      return r;
    }
    std::string tablespace = s.fixed ? s.tablespace : config_value(s.tablespace);
    // The files can be listed only after dbadmStorageParamAdd has made the parameter that takes
    // them.
    if ((r = ORA_get_tablespace_data(tablespace.c_str(), s.name, set)) != 0) return r;
  }
  return 0;
}

int ValidateInput(int set) {
  bool flag = false;
  // Without the parameter dbsinit is left alone; only an answer, yes or no, writes it.
  if (is_true("ttvsi.ora.cfg_optim", &flag)) dbadmResourcePut(flag ? "01" : "0", "dbsinit");
  // The switches are added up into one number. With cfg_lcki off and only cfg_lcku on, it is 512 +
  // 0x2000 = 8704, which is written in octal as 021000.
  unsigned init = 512;
  if (is_true("ttvsi.ora.cfg_lcki", &flag) && flag) init = ORA_INIT_DEFAULT;
  if (is_true("ttvsi.ora.cfg_lcku", &flag) && flag) init += 0x2000;
  if (is_true("ttvsi.ora.cfg_lckd", &flag) && flag) init += 0x4000;
  if (is_true("ttvsi.ora.cfg_array", &flag) && flag) init += 0x8000;
  // The resource is written only when the number differs from the default.
  if (init != ORA_INIT_DEFAULT) dbadmResourcePut(format("0%o", init).c_str(), "ora_init");
  char text[DBADM_VALUE_SIZE] = "";
  if (dbadmConfigParamGet("ttvsi.ora.cfg_arr_f", text, nullptr, nullptr, nullptr, nullptr) == 0)
    dbadmResourcePut(text, "ora_max_array_fetch");
  int arr_i = dbadmConfigParamGet("ttvsi.ora.cfg_arr_i", text, nullptr, nullptr, nullptr, nullptr);
  if (arr_i == 0) dbadmResourcePut(text, "ora_max_array_insert");
  if (dbadmMultibyteInstall() == 1) dbadmResourcePut("1", "use_binary_columns");
  char lang[DBADM_VALUE_SIZE] = "";
  // The setting is derived from the database only when neither the setup's resource nor the loaded
  // one holds a value, so a language chosen by hand is kept.
  if ((dbadmResourceValueGet("nls_lang", lang) != 0 || !*lang) && !(ora_res.nls_lang && *ora_res.nls_lang)) {
    std::string built = ORA_get_nls_lang();
    if (!built.empty()) dbadmResourcePut(built.c_str(), "nls_lang");
  }
  std::printf(">>dbadmAttributeGet\n");
  char unicode[DBADM_VALUE_SIZE] = "";
  bool enabled = dbadmAttributeGet("UNICODE_ENABLED", unicode) == 0 && std::strcmp(unicode, "TRUE") == 0;
  std::printf("<<dbadmAttributeGet\n");
  dbadmResourcePut(enabled ? "generic_m" : "binary", "nls_sort");
  if (*v.home) dbadmResourcePut(v.home, "oracle_home");
  std::string temp = config_value(kTspTemp), table = config_value(kTspTbl);
  if (!temp.empty()) dbadmResourcePut(temp.c_str(), "ora_temporary_tablespace");
  if (!table.empty()) dbadmResourcePut(table.c_str(), "ora_default_tablespace");
  std::string driver;
  // The driver string names one way to connect, for example ORACLE_SID=ORCL for the local set.
  if (set == kLocal) driver = format("ORACLE_SID=%s", v.sid);
  else if (set == kRemote) driver = format("ORACLE_SERVICE_NAME=%s", v.service);
  else {
    report(1300, "Unknown OptionSet");
    return 1;
  }
  dbadmDriverStringPutValue(driver.c_str());
  return arr_i;
}

int GenerateStorage() {
  std::string table = config_value(kTspTbl), index = config_value(kTspIdx);
  char probe[DBADM_VALUE_SIZE];
  // config_value hides a failed read behind an empty string, so both parameters are asked for
  // again before their names go into a file.
  for (const char *name : {kTspTbl, kTspIdx})
    if (dbadmConfigParamGet(name, probe, nullptr, nullptr, nullptr, nullptr) != 0) {
      report(5009, name);
      return 1;
    }
  const char storage[] = "ora_storage_param", driver[] = "ora_driver_param";
  // With the tablespace datspace the table line reads "T:TABLESPACE datspace PCTFREE 5 INITRANS
  // 3".
  if (dbadmParamFileWrite(format("T:TABLESPACE %s PCTFREE 5 INITRANS 3", table.c_str()).c_str(), storage, "*") ||
      dbadmParamFileAppend(format("I:TABLESPACE %s PCTFREE 5 INITRANS 3", index.c_str()).c_str(), storage, "*")) {
    report(5022, storage);
    return 1;
  }
  if (dbadmStorageFilePutValue(storage) != 0) {
    report(5004, storage);
    return 1;
  }
  if (dbadmParamFileWrite("T:group:014:0:", driver, "*") || dbadmParamFileAppend("I:group:014:0:", driver, "*")) {
    report(5022, driver);
    return 1;
  }
  Account group{}, user{};
  int r;
  if ((r = read_account(kGroup, &group, 5008)) != 0) return r;
  // The stored form goes into the file, not the plain password.
  if (dbadmGroupsFileWrite(group.login, group.stored) != 0) {
    report(5024, "ora_groups");
    explicit_bzero(&group, sizeof group);
    return 1;
  }
  if ((r = read_account(kUser, &user, 5023)) != 0) {
    explicit_bzero(&group, sizeof group);
    return r;
  }
  r = dbadmUsersFileWrite(user.login, user.login, user.stored, group.login);
  // Both copies are cleared before r is looked at, so the success and the failure path are covered
  // alike.
  explicit_bzero(&group, sizeof group);
  explicit_bzero(&user, sizeof user);
  if (r != 0) {
    report(5023, "ora_users");
    return 1;
  }
  return 0;
}

// The order matters: the accounts are pointed at the tablespaces made first, and the user is
// granted the role that ORA_add_group creates.
int DatabaseAdd() {
  int r = ORA_make_tablespaces();
  if (r != 0) return r;
  Account group{}, user{};
  if ((r = read_account(kGroup, &group, 5008)) != 0) return r;
  if ((r = ORA_add_group(group.login, group.password)) != 0) {
    report(5302, format("Oracle user '%s', dbs_errno = %d\n", group.login, dbs_errno).c_str());
    explicit_bzero(&group, sizeof group);
    return r;
  }
  // Read without read_account, so that a failed read and a failed creation end in the same message
  // and the same clearing below. The structure starts zeroed, which gives lower an empty string at
  // worst.
  r = dbadmAuthParamGet(kUser, user.login, user.password, user.stored);
  lower(user.login);
  if (r == 0) r = ORA_add_user(user.login, user.password, group.login);
  if (r != 0) report(5301, format("Oracle user '%s', dbs_errno = %d\n", user.login, dbs_errno).c_str());
  explicit_bzero(&group, sizeof group);
  explicit_bzero(&user, sizeof user);
  return r;
}

// Undoes only the group's part: its user with all objects and its role. The installation user and
// the tablespaces stay.
int DatabaseRemove() {
  char group[DBADM_VALUE_SIZE] = "";
  int r = dbadmAuthParamGet(kGroup, group, nullptr, nullptr);
  if (r != 0) {
    report(5008, kGroup);
    return r;
  }
  lower(group);
  // Reported with severity 2 instead of the usual 3.
  if ((r = ORA_drop_group(group)) != 0) report(1, format("Drop Vesk group '%s' failed, dbs_errno = %d\n", group, r).c_str(), 2);
  return r;
}

// Stands in for the last two hooks of the table, which have nothing to do for Oracle.
int Nothing() { return 0; }

// The entries are matched by position, so their order must follow the members of DbadmProgram.
const DbadmProgram kProgram = {"ora", "ora", Initialize, Discovery, ValidateConnect, ValidateConf, ValidateInput,
                               GenerateStorage, DatabaseAdd, DatabaseRemove, Nothing, Nothing};

}  // namespace

const DbadmProgram &ora_program() {
  // Keeps clear_values registered just once, however often the table is asked for.
  static bool registered = false;
  if (!registered) {
    registered = true;
    // Runs at a normal end of the process, through exit or a return from main; _exit and abort
    // skip it.
    std::atexit(clear_values);
  }
  return kProgram;
}
