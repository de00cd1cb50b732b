// The driver protocol on the wire: one request and one reply per exchange between the shell's
// database layer and a driver server, over the two streams of an IPC channel. One record per
// request and per reply, and per type four functions: the shell writes the request, the driver
// reads it, the driver writes the reply, the shell reads it. The message table (dbp_message)
// holds them as data, indexed by the request type; one list, dbp_messages.inc, gives the types,
// the members of the request block and the declarations below. One codec for both ends: neither
// keeps a layout of its own.
//
// Primitives: u8 one byte; u16 and i32/u32 big-endian; a string is its bytes and one zero byte;
// a fixed field is a stated number of raw bytes; a block is a length and that many bytes.
// A request begins with its type byte; replies have none (the reader knows what it asked).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/db_errors.h"
#include "proto/dbp_bodies.h"

struct STRM;

// Request types (dbp_messages.inc). 16 is not used.
enum : int {
#define DBP_MESSAGE(type, NAME, text, request, Request, reply, resend, read, exec, write) DBP_##NAME = type,
#include "proto/dbp_messages.inc"
  DBP_TYPE_LIMIT = 18,  // types are below this
};

// Results of the readers and writers.
enum DbpResult : int {
  DBP_OK = 0,
  // A string longer than its field. A reader still read the whole message (the stream stays in
  // step) and left that field empty; a writer wrote nothing. The driver answers DBP_E_TOO_LONG.
  DBP_TOO_LONG = 1,
  // A column definition that cannot be used (a multi-language column of depth 0); the whole
  // message was read. The driver answers 512 "Corrupted data dictionary".
  DBP_CORRUPT = 2,
  DBP_END = -1,  // the stream ended or failed before the message was complete
  // A count or length beyond its ceiling or an unknown type: the rest of the message cannot be
  // found, so the connection ends.
  DBP_BAD = -2,
};

// Reply codes the codec itself gives a request it refuses (base/db_errors.inc).
inline constexpr int32_t DBP_E_TOO_LONG = VDB_E_ILLEGAL_ARGUMENT;
inline constexpr int32_t DBP_E_CORRUPT = VDB_E_CORRUPT_DD;
inline constexpr int32_t DBP_E_NO_DD = VDB_E_DD_MISSING;        // the missing-table list follows
inline constexpr int32_t DBP_E_BUFUPD = VDB_E_BUFFERED_UPDATE;  // the error record follows
// The reply code for a reader's result that is not DBP_OK (0 for DBP_OK).
int32_t dbp_refusal_code(int result);

// Field bounds, in characters (the terminating zero not counted).
inline constexpr int DBP_USER_MAX = 8;
inline constexpr int DBP_TOOLS_VERSION_MAX = 15;
inline constexpr int DBP_COMPANY_KEY_MAX = 255;  // identification of the company-number map
inline constexpr int DBP_CLIENT_ID_MAX = 255;
inline constexpr int DBP_LANGUAGE_MAX = 3;
inline constexpr int DBP_TRANSACTION_MAX = 14;
inline constexpr int DBP_TABLE_MAX = 8;
inline constexpr int DBP_COLUMN_MAX = 8;        // a column name without its table
inline constexpr int DBP_FULL_COLUMN_MAX = 17;  // table.column
inline constexpr int DBP_AUDIT_NAME_MAX = 11;   // longer audit names are cut, not refused
// Count and length ceilings.
inline constexpr int DBP_MISSING_MAX = 256;
inline constexpr uint32_t DBP_LANGUAGES_MAX = 256;
inline constexpr uint32_t DBP_SQL_MESSAGE_MAX = 64u << 20;  // an SQL packet buffer
inline constexpr uint32_t DBP_ROW_MAX = 1u << 17;           // a row: offsets and sizes are u16
inline constexpr uint32_t DBP_IMAGE_MAX = 1u << 30;         // a store image's byte count
inline constexpr uint32_t DBP_ERROR_TEXT_MAX = 65535;       // the extra text of a 520 reply

// The SQL protocol level both ends speak.
inline constexpr int32_t DBP_SQL_PROTOCOL = 10;
// The 8 bytes of ATT_SERVER in no-references mode, zero included.
inline constexpr char DBP_NO_REFS[] = "NO REFS";

// ---- Shared pieces ------------------------------------------------------------------------

// One entry of a missing-table list: 8 bytes of name (zero-padded) and the company number. A
// capital first letter marks a table of the new dictionary.
struct DbpMissingTable {
  char name[DBP_TABLE_MAX + 1];
  uint16_t company;
  bool operator==(const DbpMissingTable &) const = default;
};

// A row store in its counted frame: u32 byte count, u32 row count, the bytes. A byte count of 0
// is the whole image of an empty store: no row count follows.
struct DbpStoreImage {
  uint32_t rows = 0;
  std::vector<uint8_t> bytes;
  // On the sending side, instead of the bytes: the store that writes its image itself, in the
  // same form (the counts, then `size` bytes), so that a long image is not copied first.
  int (*write)(STRM *out, const void *store) = nullptr;
  const void *store = nullptr;
  uint32_t size = 0;
  // The image's byte count, whichever way it is held.
  size_t byte_count() const { return write ? size : bytes.size(); }
  bool operator==(const DbpStoreImage &) const = default;
};

// ---- 0 ATT_SERVER -------------------------------------------------------------------------

struct DbpLanguage {
  char code[DBP_LANGUAGE_MAX + 1];
  uint8_t flag;
  bool operator==(const DbpLanguage &) const = default;
};

struct DbpAttServerRequest {
  int32_t server_number;
  uint16_t file_format;   // 2
  uint16_t format_extra;  // 2, kept and forwarded unchanged
  int32_t sql_protocol;   // DBP_SQL_PROTOCOL
  char user[DBP_USER_MAX + 1];
  char tools_version[DBP_TOOLS_VERSION_MAX + 1];
  char company_key[DBP_COMPANY_KEY_MAX + 1];
  bool no_refs;                           // sends DBP_NO_REFS before the client identification
  char client_id[DBP_CLIENT_ID_MAX + 1];  // client identification, server name and parameters
  std::vector<DbpLanguage> languages;     // data and extra languages; empty when none are defined
  bool operator==(const DbpAttServerRequest &) const = default;
};

// The data languages as the base library's data-language setting takes them: one line
// "%s:%c\n" (code, flag) per language.
std::string dbp_language_lines(const std::vector<DbpLanguage> &languages);

struct DbpAttServerReply {
  int32_t max_sessions;
  int32_t pid;
  int32_t level_word;  // 0x200: the server stores text in UTF-T
  int32_t sql_protocol;
  uint8_t idle_limit;  // schedule turns after which an unused driver session is detached
  int32_t code;
  bool operator==(const DbpAttServerReply &) const = default;
};

// ---- 1 DET_SERVER: nothing, reply code -------------------------------------------------------

struct DbpDetServerRequest {
  bool operator==(const DbpDetServerRequest &) const = default;
};
struct DbpCodeReply {
  int32_t code;
  bool operator==(const DbpCodeReply &) const = default;
};

// ---- 2 ATT_SESSION, 3 DET_SESSION -----------------------------------------------------------

struct DbpAttSessionRequest {
  char transaction[DBP_TRANSACTION_MAX + 1];
  bool operator==(const DbpAttSessionRequest &) const = default;
};
struct DbpAttSessionReply {
  int32_t session;
  int32_t code;
  bool operator==(const DbpAttSessionReply &) const = default;
};

struct DbpDetSessionRequest {
  int32_t session;
  uint8_t mode;  // 2
  bool operator==(const DbpDetSessionRequest &) const = default;
};

// ---- 4 EXE_TBL_CNTR -----------------------------------------------------------------------

struct DbpTblCntrRequest {
  int32_t session;
  char table[DBP_TABLE_MAX + 1];
  uint16_t company;
  int32_t action;    // table command with its property bits
  int32_t argument;  // lock type, number of rows, index number
  int32_t sequence;  // 1, or the transaction's running counter
  bool operator==(const DbpTblCntrRequest &) const = default;
};
struct DbpTblCntrReply {
  int32_t argument;
  int32_t code;
  std::vector<DbpMissingTable> missing;  // with code 513 only
  bool operator==(const DbpTblCntrReply &) const = default;
};

// ---- 5 EXE_DB_CNTR ------------------------------------------------------------------------

struct DbpDbCntrRequest {
  int32_t session;
  int32_t command;  // database command with its property bits
  int32_t audit[3];
  bool operator==(const DbpDbCntrRequest &) const = default;
};
// One audit notification: a table changed in the transaction.
struct DbpAuditNote {
  char table[DBP_AUDIT_NAME_MAX + 1];
  uint16_t company;
  uint16_t second;
  int32_t value;
  bool operator==(const DbpAuditNote &) const = default;
};
struct DbpDbCntrReply {
  int32_t code;
  // The audit block, sent for commit_trans (1) and audit_commit_table_action (7) only: audit[0]
  // -1 and nothing more, or the three values and the notes.
  int32_t audit[3];
  std::vector<DbpAuditNote> notes;
  bool operator==(const DbpDbCntrReply &) const = default;
};
// Whether the reply to a database command carries the audit block.
bool dbp_db_cntr_has_audit(int32_t command);

// ---- 6 EXE_SESSION, 7 EXE_SYSTEM ------------------------------------------------------------

struct DbpExeSessionRequest {
  int32_t session;
  int32_t code;
  std::string message;  // u16-length block
  bool operator==(const DbpExeSessionRequest &) const = default;
};
struct DbpExeSystemRequest {
  int32_t code;
  std::string message;  // u16-length block
  bool operator==(const DbpExeSystemRequest &) const = default;
};
struct DbpAnswerReply {  // EXE_SESSION and EXE_SYSTEM
  std::string answer;    // u16-length block
  int32_t code;
  bool operator==(const DbpAnswerReply &) const = default;
};

// ---- 8 DD_INFO_TABLE ----------------------------------------------------------------------

struct DbpDdColumn {
  char name[DBP_COLUMN_MAX + 1];
  uint16_t size;
  uint16_t offset;
  uint8_t type;
  uint16_t flags;  // 0x200 multi-language: depth is the number of language slots
  uint8_t depth;
  uint8_t digv;
  uint8_t diga;
  bool operator==(const DbpDdColumn &) const = default;
};
// Positions below index the column list of the same definition.
struct DbpDdCombined {
  char name[DBP_COLUMN_MAX + 1];
  std::vector<uint16_t> children;
  bool operator==(const DbpDdCombined &) const = default;
};
struct DbpDdKey {
  uint8_t number;
  uint8_t duplicates;
  uint8_t active;
  std::vector<uint16_t> parts;
  bool operator==(const DbpDdKey &) const = default;
};
struct DbpDdReferrer {  // a column of another table that refers to this one
  char name[DBP_FULL_COLUMN_MAX + 1];
  uint16_t mode;
  bool operator==(const DbpDdReferrer &) const = default;
};
struct DbpDdReference {  // a reference column of this table
  char from[DBP_FULL_COLUMN_MAX + 1];
  char to[DBP_FULL_COLUMN_MAX + 1];
  uint16_t mode;
  bool operator==(const DbpDdReference &) const = default;
};
// The table definition. The eight counts on the wire are C columns, M combined, K keys, W words
// of the group table, the company number, R referrers, I references, F the reference flags.
struct DbpDdInfoTable {
  int32_t session;
  char table[DBP_TABLE_MAX + 1];  // sent as 9 bytes; a capital first letter: new dictionary
  uint16_t company;
  uint16_t ref_flags;
  std::vector<DbpDdColumn> columns;
  std::vector<DbpDdCombined> combined;
  std::vector<DbpDdKey> keys;
  // Column groups: W is 0 without groups, else 1 + the sum of (1 + n) over the groups.
  std::vector<std::vector<uint16_t>> groups;
  std::vector<DbpDdReferrer> referrers;
  std::vector<DbpDdReference> references;
  bool operator==(const DbpDdInfoTable &) const = default;
};

// ---- 9 PERMISSION, 13 SEND_COMPNR, 14 AUDITCOLS: bodies of dbp_bodies.h; reply code ------------

// ---- 10 SQL_MESSAGE -----------------------------------------------------------------------

struct DbpSqlMessage {  // request and reply alike: a u32-length block, no reply code
  std::vector<uint8_t> packets;
  bool operator==(const DbpSqlMessage &) const = default;
};

// ---- 11 EXE_UPDATE ------------------------------------------------------------------------

struct DbpUpdateEntry {
  char table[DBP_TABLE_MAX + 1];  // 8 raw bytes, zero-padded
  uint16_t company;
  DbpStoreImage actions;
  bool operator==(const DbpUpdateEntry &) const = default;
};
struct DbpExeUpdateRequest {
  int32_t session;
  std::vector<DbpUpdateEntry> entries;  // none: EXE_UPDATE2, run the blocks already sent
  bool operator==(const DbpExeUpdateRequest &) const = default;
};
struct DbpExeUpdateReply {
  int32_t code;
  std::vector<DbpMissingTable> missing;  // code 513
  // Code 520: the driver's own error, its table and company, and an extra text.
  int32_t error;
  char table[DBP_TABLE_MAX + 1];
  uint16_t company;
  std::string extra;
  bool operator==(const DbpExeUpdateReply &) const = default;
};

// ---- 12 EXE_ROW_CNTR ----------------------------------------------------------------------

struct DbpRowCntrRequest {
  int32_t session;
  char table[DBP_TABLE_MAX + 1];
  uint16_t company;
  int32_t read_mode;         // 0 plain, 1 locked, others from the reference checks
  std::vector<uint8_t> key;  // value of key number 1, u16-length block
  bool operator==(const DbpRowCntrRequest &) const = default;
};
struct DbpRowCntrReply {
  std::vector<uint8_t> row;  // u16-length block; empty unless the code is 0
  int32_t code;
  std::vector<DbpMissingTable> missing;  // code 513
  bool operator==(const DbpRowCntrReply &) const = default;
};

// ---- 15 ALTER_TABLE -----------------------------------------------------------------------

struct DbpAlterTableRequest {
  char table[DBP_TABLE_MAX + 1];
  int32_t company;  // the 16-bit number widened
  int32_t mode;     // 1 check, 2 atomic, 3 not atomic
  int32_t session;
  std::vector<uint8_t> default_row;  // u32-length block
  bool operator==(const DbpAlterTableRequest &) const = default;
};
struct DbpAlterTableReply {
  int32_t code;
  std::vector<DbpMissingTable> missing;  // 0 to 2 entries; always 20 bytes on the wire
  int32_t result;
  bool operator==(const DbpAlterTableReply &) const = default;
};

// ---- 17 SQL_MESSAGE, view form --------------------------------------------------------------

// The requests and the reply of a view are the query processor's token stream, which has no
// length of its own: the codec writes and reads the header and hands the stream to `body`
// (none: nothing follows the header). `body` returns 0, or non-zero on failure (DBP_BAD).
using DbpViewBody = int (*)(STRM *stream, void *context);
struct DbpViewRequest {
  int32_t view_id;  // 0 for a new view
  int32_t session;
  DbpViewBody body = nullptr;
  void *context = nullptr;
  bool operator==(const DbpViewRequest &) const = default;
};
struct DbpViewReply {
  int32_t view_id;  // the driver's view id
  DbpViewBody body = nullptr;
  void *context = nullptr;
  bool operator==(const DbpViewReply &) const = default;
};

// ---- The four functions of every type ----------------------------------------------------------
//
// put_*_request writes the type byte and the fields; get_*_request reads the fields after the
// type byte (dbp_get_request reads that byte and dispatches). Writers check every bound before
// they write, so a refused record leaves nothing on the stream; they do not flush (the exchange
// does). Readers fill the whole record and return a DbpResult. dbp_get_view_request and
// dbp_get_view_reply leave body and context as the caller set them; the reply to a database
// command takes the command sent (dbp_db_cntr_has_audit).

#define DBP_MESSAGE(type, NAME, text, request, Request, reply, resend, read, exec, write) \
  int dbp_put_##request##_request(STRM *out, const Request &r);                           \
  int dbp_get_##request##_request(STRM *in, Request *r);
#define DBP_REPLY_FORM(member, Record, code, form) DBP_REPLY_FUNCTIONS_##form(member, Record)
#define DBP_REPLY_FUNCTIONS_PLAIN(member, Record)           \
  int dbp_put_##member##_reply(STRM *out, const Record &r); \
  int dbp_get_##member##_reply(STRM *in, Record *r);
#define DBP_REPLY_FUNCTIONS_BY_COMMAND(member, Record)                       \
  int dbp_put_##member##_reply(STRM *out, int32_t command, const Record &r); \
  int dbp_get_##member##_reply(STRM *in, int32_t command, Record *r);
#include "proto/dbp_messages.inc"
#undef DBP_REPLY_FUNCTIONS_PLAIN
#undef DBP_REPLY_FUNCTIONS_BY_COMMAND

// ---- The request block and the message table -----------------------------------------------------

// Every request and every reply, one member per type (as one request block serves every
// exchange). `type` selects the member that counts.
struct DbpRequest {
  int type = DBP_DET_SERVER;
#define DBP_MESSAGE(type, NAME, text, request, Request, reply, resend, read, exec, write) Request request{};
#include "proto/dbp_messages.inc"
};
struct DbpReply {
#define DBP_REPLY_FORM(member, Record, code, form) Record member{};
#include "proto/dbp_messages.inc"
};

// One row of the message table. The request functions take the request member of `type`; the
// reply functions take the reply member and, for forms that depend on it, the request sent.
struct DbpMessage {
  int type;
  const char *name;
  int (*put_request)(STRM *out, const DbpRequest &request);
  int (*get_request)(STRM *in, DbpRequest *request);  // after the type byte
  int (*put_reply)(STRM *out, const DbpRequest &request, const DbpReply &reply);
  int (*get_reply)(STRM *in, const DbpRequest &request, DbpReply *reply);
  // The reply's code (0 for the forms without one) and its setting (none for those).
  int32_t (*reply_code)(const DbpReply &reply);
  void (*set_reply_code)(DbpReply *reply, int32_t code);
  // The missing-table list of a 513 reply when the shell answers it by sending the definitions
  // and asking again (RESEND in dbp_messages.inc), else null.
  std::vector<DbpMissingTable> *(*resend_list)(DbpReply *reply);
  // Empties the request member of the type and its reply member (each unless null), and no
  // other: a block kept for many exchanges pays for the members its exchange uses, not for every
  // type's.
  void (*clear)(DbpRequest *request, DbpReply *reply);
};

// The row of a type, or null for 16 and every type outside 0..17.
const DbpMessage *dbp_message(int type);
// The name of a type ("ATT_SERVER" ...; "SQL_MESSAGE(view)" for 17), or "???".
const char *dbp_type_name(int type);

// The whole request by its type, and the reply to it.
int dbp_put_request(STRM *out, const DbpRequest &request);
// Reads the type byte and the request's fields into request->type and its member. An unknown
// type is DBP_BAD; an ended stream before the type byte is DBP_END.
int dbp_get_request(STRM *in, DbpRequest *request);
int dbp_put_reply(STRM *out, const DbpRequest &request, const DbpReply &reply);
int dbp_get_reply(STRM *in, const DbpRequest &request, DbpReply *reply);
