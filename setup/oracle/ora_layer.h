// The Oracle layer of orasetup: the binding of the client library loaded at run time
// (oci_shlib.cpp), the settings and resources (ora_common.cpp), the native layer with its
// statement timer (ora_native.cpp, ora_timer.cpp) and the setup actions (ora_actions.cpp). The
// driver record (dbs_server) is a static one of orasetup; the layer's own part of it is
// OraServerState. Results are 0 for success unless stated; error numbers are the driver's
// (dbs_errno).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/dbs_server.h"
#include "setup/oracle/oci_api.h"

// ---- The binding -----------------------------------------------------------------------------

// One row of an entry-point table: the name, the slot and whether the load needs it.
struct OciEntry {
  const char *name;
  void **slot;
  bool required;
};

// The resolved entry points (null when the library has none of that name).
struct OciSlots {
  OCIEnvNlsCreate_fn OCIEnvNlsCreate;
  OCINlsEnvironmentVariableGet_fn OCINlsEnvironmentVariableGet;
  OCITerminate_fn OCITerminate;
  OCIEnvCreate_fn OCIEnvCreate;
  OCIHandleAlloc_fn OCIHandleAlloc;
  OCIHandleFree_fn OCIHandleFree;
  OCIServerAttach_fn OCIServerAttach;
  OCIServerDetach_fn OCIServerDetach;
  OCISessionBegin_fn OCISessionBegin;
  OCISessionEnd_fn OCISessionEnd;
  OCIStmtPrepare_fn OCIStmtPrepare;
  OCIBindByName_fn OCIBindByName;
  OCIStmtExecute_fn OCIStmtExecute;
  OCIDefineByPos_fn OCIDefineByPos;
  OCIDescriptorAlloc_fn OCIDescriptorAlloc;
  OCIDescriptorFree_fn OCIDescriptorFree;
  OCIIntervalGetDaySecond_fn OCIIntervalGetDaySecond;
  OCIIntervalSetDaySecond_fn OCIIntervalSetDaySecond;
  OCIStmtFetch_fn OCIStmtFetch;
  OCITransStart_fn OCITransStart;
  OCITransCommit_fn OCITransCommit;
  OCITransRollback_fn OCITransRollback;
  OCIErrorGet_fn OCIErrorGet;
  OCIBreak_fn OCIBreak;
  OCIServerVersion_fn OCIServerVersion;
  OCIAttrGet_fn OCIAttrGet;
  OCIAttrSet_fn OCIAttrSet;
  uint32_t *vsnnum;  // the version word
  void *OCIConnectionPoolCreate;
  void *OCIPing;
  OCIClientVersion_fn OCIClientVersion;
  // The older calls, resolved only with use_oci7_interface.
  void *ocom, *obreak, *oclose, *oexn, *oopen, *oerhms, *ofen, *obndrn, *obndrv, *ologof, *olog, *oparse, *orol,
      *ocan, *odefin;
};
extern OciSlots oci;

// The tables in their order, each ended by a row without a name (31 and 15 rows).
const OciEntry *oci_entry_table();
const OciEntry *oci7_entry_table();

extern int oci_client_version[5];
extern int oci_server_version[5];

// The library: resource oci_library (an absolute path), else $ORACLE_HOME/lib/libclntsh.so.
// 0, or -1 with dbs_errno 510 and the message flushed. Loaded once.
int oci_load_library();
int oci_get_nls_charset_id(uint16_t *id, size_t *length);
int oci_env_create(void **env, uint32_t mode, uint16_t charset);
int oci_link_server(const char *service, void *service_context);
int oci_unlink_server();
// The server version read from a version text (unchanged when no line begins with "Oracle").
void oci_read_server_version(const char *text, int version[5]);
// The release as major * 10 + minor (9.2 -> 92), of the server.
int oci_server_release();

#ifdef NTV_TEST_SEAMS
void oci_reset_for_test();  // unloaded, no server attached
#endif

// ---- Settings -------------------------------------------------------------------------------

// The variables of the Oracle resources (registered into the driver resource set).
struct OraResources {
  char *nls_lang, *nls_sort, *nls_comp, *oracle_home, *oracle_service_name, *oracle_sid, *two_task,
      *oracle_local_template;
  int32_t ora_column_format, ora_sqlnet_compression;
  char *epc_disabled;
  int32_t first_rows_hint, ora_max_array_fetch, ora_max_array_insert, vesk_oracle_prefetch, ansi_outer_join,
      use_oci7_interface, max_free_cursors, retained_cursors, max_sql_buffer;
  char *sql_trace;
  int32_t ora_hint_always_first_rows, ora_hint_no_hints, ora_stat_monitoring;
  char *ora_timeout, *ora_alter_session, *ora_default_tablespace, *ora_temporary_tablespace;
  int32_t ora_init, ora_use_nchar;
  char *oci_library;  // the client library's absolute path ("": under ORACLE_HOME)
};
extern OraResources ora_res;

inline constexpr uint32_t ORA_INIT_SHORT_COLUMNS = 0x200, ORA_INIT_OCI7_CANCEL = 0x400,
                          ORA_INIT_ARRAYS = 0x8000, ORA_INIT_DEFAULT = 4608;
inline constexpr uint32_t ORA_TRACE_SQL = 0x100, ORA_TRACE = 0x200;  // bits of the driver trace word

// The description values of the driver and the limits derived from the resources.
struct OraDescription {
  int numbers[7];
  const char *temp_prefix, *profiling, *statistics, *storage, *storage_param, *driver_param, *users, *groups,
      *concat, *timestamp_format;
  int describe_mode;         // 768
  uint16_t fformat, byteorder;  // both 2, the driver's own
  int zero, one;
  // Column settings.
  int limits[4];
  bool array_fetch, array_insert;
  int array_fetch_size, array_insert_size, prefetch;
  bool linguistic_sort;
  uint32_t column_flags;
};

// The layer's part of the driver record: the shared handles, the DBA account, its second session.
struct OraSession;
struct OraServerState : dbms_server_state {
  void *env = nullptr, *error = nullptr;
  std::string dba_name, dba_password;
  OraSession *second = nullptr;
  OraDescription description{};
  ~OraServerState() override;
};
// The state of the driver record (created with it by ora_attach_driver_record).
OraServerState *ora_state();
// Points dbs_server at orasetup's static record and gives it its state: 0, or -1 with 501.
int ora_attach_driver_record();

extern int ora_timeouts[5];
extern char *ora_sql_buffer;

int ora_register_resources();  // into the loaded set; 0 or -1
int ora_set_driver_description(OraDescription *d);  // 2
void ora_init_settings();
void ora_apply_column_settings(OraDescription *d);
void ora_parse_timeout(const char *text);
const char *ora_os_authent_prefix();
bool ora_is_external_user(const char *user);
// The trace word of the driver (tt_sql_trace of the driver resources; -1 none).
uint32_t ora_trace_word();
bool ora_tracing(uint32_t bit = ORA_TRACE);
// A statement as traces and dumps show it: the text after IDENTIFIED BY hidden.
std::string ora_shown_sql(const char *sql);
// Appends the entry to the dump file (ORA_DUMP_SQL, else <VSE>/log/log.ora.sql), 0600.
void ora_dump_fatal_sql(const char *sql);

// Checks of the values SQL and the connect string are built from.
bool ora_valid_name(const char *name);     // a letter, then letters, digits, '_', '$', '#'; <= 30
bool ora_valid_password(const char *pw);   // no '"', no control character, not empty, <= 30
bool ora_valid_sid(const char *sid);       // letters, digits, '_'; <= 64
std::string ora_quote_literal(const char *text);  // 'text' with quotes doubled

#ifdef NTV_TEST_SEAMS
void ora_common_reset_for_test();
#endif

// ---- The native layer -------------------------------------------------------------------------

struct OraSession {
  void *service = nullptr;  // service context
  void *session = nullptr;
  int open_cursors = 0;
};
struct OraCursor {
  void *statement = nullptr;
  int type = 0;  // 1 SELECT
};
// An output descriptor of ora_query_open; the list ends with a null address.
struct OraOutput {
  uint16_t type;
  int32_t size;
  void *address;
};

// The operation numbers passed to ora_error.
enum : int {
  ORA_OP_LOGON, ORA_OP_OPEN_CURSOR, ORA_OP_PARSE, ORA_OP_BIND, ORA_OP_DEFINE, ORA_OP_EXECUTE, ORA_OP_FETCH,
  ORA_OP_COMMIT, ORA_OP_ROLLBACK, ORA_OP_CLOSE_CURSOR, ORA_OP_LOGOFF, ORA_OP_EXECUTE_FETCH, ORA_OP_MULTI_FETCH,
  ORA_OP_MULTI_EXECUTE, ORA_OP_CANCEL, ORA_OP_SET_TRANS_READONLY,
};
const char *ora_operation_name(int op);

int ora_initialize(OraServerState *state);
void ora_terminate();
int ora_logon(OraSession *s, const char *user, const char *password);
int ora_logoff(OraSession *s);
int ora_open_cursor(OraSession *s, OraCursor *c);
int ora_parse(const char *sql, OraCursor *c, OraSession *s);
int ora_bind(OraCursor *c, int position, void *address, int size, int type, int mode, void *indicator,
             uint16_t *length);
int ora_define(int type, void *address, int size, OraCursor *c, OraSession *s, int position);
int ora_multi_execute(int iterations, OraCursor *c, OraSession *s, int timeout, int timeout_result, int *rows);
int ora_multi_fetch(int *rows, OraCursor *c, OraSession *s);
int ora_close_cursor(OraCursor *c, OraSession *s);
int ora_cancel_cursor(OraCursor *c, OraSession *s);
void ora_interrupt();
// The driver error of the last failure: from OCIErrorGet when `code` is 0, else the Oracle number.
int ora_error(int op, OraSession *s, int code);
// The mapping alone: the driver error number and whether it is serious.
int ora_map_error(int ora, int op, bool *serious);
int ora_last_error();            // the last Oracle error number
const char *ora_last_message();  // and its text
int ora_check_nls_settings(OraSession *s);
int ora_exec(OraSession *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
int ora_exec_timeout(int timeout, OraSession *s, const char *format, ...) __attribute__((format(printf, 3, 4)));
struct OraQuery {
  OraCursor cursor;
  OraSession *session = nullptr;
};
int ora_query_open(OraQuery *q, const OraOutput *outputs, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int ora_query_fetch(OraQuery *q);
void ora_query_close(OraQuery *q);
int ora_dba_logon();
void ora_dba_logoff();
OraSession *ora_dba_session();
int ora_test_logon(const char *user, const char *password);
// The connect string the logon uses (the service name or the expanded local template).
const std::string &ora_connect_string();

// The statement timer: one thread; arm for a number of seconds, cancel (returning once a break
// the thread has begun is over), end.
int ora_timer_start();
void ora_timer_arm(int seconds);
void ora_timer_cancel();
void ora_timer_end();
bool ora_timer_running();

#ifdef NTV_TEST_SEAMS
void ora_native_reset_for_test();
#endif

// ---- The actions -------------------------------------------------------------------------------

// The hooks of orasetup (the table of setup/dbadm.h).
struct DbadmProgram;
const DbadmProgram &ora_program();
