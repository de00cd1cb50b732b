// Roles and role files: the roles of a process in memory (per role type a list of roles and a
// table of their names, per role a hash table of permissions) and the reading of role files under
// $VSE/lib/roles/ (one open at a time per process).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct AlHashTable;
struct STRM;

// Role types (their texts "Session" and "Table" appear in the debug lines).
enum : int {
  AL_ROLE_SESSION = 0,
  AL_ROLE_TABLE = 1,
};

// Kinds of role files: 1 the table (db) roles under lib/roles/db, any other the session roles
// under lib/roles/session.
enum : int {
  AL_ROLE_FILE_DB = 1,
  AL_ROLE_FILE_SESSION = 0,
};

// Capacity of a role-file path buffer (al_role_file_path), as every path of the installation.
inline constexpr size_t AL_ROLE_PATH_MAX = 256;

// A role: a freeable block of the default memory group.
struct AlRole {
  AlRole *next;              // next role of the same type, in order of creation
  const char *name;          // the caller's text (not copied)
  int32_t type;              // AL_ROLE_SESSION or AL_ROLE_TABLE
  AlHashTable *permissions;  // AlPerm records by name (221 buckets)
};

// A permission of a role; the name is a copy kept in the same block.
struct AlPerm {
  AlPerm *link;  // table link
  char *name;
  void *value;   // the caller's word
};

// The line read last from a role file: capacity, length (bytes without the terminating zero),
// bytes. The first capacity is 4096; a full buffer grows to int(1.3^(1 + 100/(capacity + 10)) x
// capacity) (4096 -> 5358).
struct AlLineBuffer {
  int32_t capacity;
  int32_t length;
  char *bytes;
};
inline constexpr int32_t AL_LINEBUF_FIRST = 4096;

// Reads one line (up to a line feed, not stored; a CR LF also ends it, a lone CR is kept) into
// the buffer, always zero-terminated: 0 when a line was read (also a last line without line
// feed), -1 at end of file with nothing read, on a stream error or when the buffer cannot grow.
int al_linebuf_read(AlLineBuffer *lb, STRM *s);
// The next capacity of a full buffer of `capacity` bytes (AL_LINEBUF_FIRST for 0).
int32_t al_linebuf_grown(int32_t capacity);
// Frees the bytes and empties the buffer.
void al_linebuf_free(AlLineBuffer *lb);

// Roles.
int al_role_init(int type);  // 1 when the list and name table were created, else 0
// Forgets every role list and every name taken, as in a new program (tests that run again in
// the same program). Roles still held are not freed; their callers free them.
void al_role_reset_for_test();
// 1 with the new role in *out, -1 when the type already has (or had) a role of that name, 0 when
// memory runs out or the type is not 0 or 1. The name is kept by reference.
int al_role_new(const char *name, int type, AlRole **out);
// A role kept outside the type's list and name table, for a caller that keeps a list of its own
// (a driver in the shell's process keeps the roles of its PERMISSION request apart from the
// shell's roles of the same names). Null when memory runs out or the type is not 0 or 1. The
// name is kept by reference; al_role_free frees the role.
AlRole *al_role_create(const char *name, int type);
void al_role_free(AlRole *role);
// 1 added, -1 when the role already has the permission, 0 when memory runs out.
int al_role_add_perm(const char *perm_name, AlRole *role, void *value);
// The address of the permission's value, or null.
void **al_role_find_perm(AlRole *role, const char *perm_name);
// Mode 1: the first role of the type; other modes: the role after the one returned last for that
// type; null at the end.
AlRole *al_role_get(int type, int mode);
void al_role_print_all(int type);
// The debug line "ROLE: ..." of a role with an action and a text (null: none), written whatever
// the debug flags, for callers that test a trace switch of their own.
void al_role_trace_line(const AlRole *role, const char *action, const char *text);

// The print function of the debug lines (default: a formatted print to the stream, stderr).
using AlRolePrinter = int (*)(FILE *stream, const char *format, ...);
AlRolePrinter al_role_set_printer(AlRolePrinter fn);  // null restores the default; the old one

// Role files. A role name is refused (0) when it is empty, contains '/', '\\' or "..", or one of
// the characters that the path resolution gives a meaning (';', '$', '!'), or when its path does
// not fit AL_ROLE_PATH_MAX bytes.
int al_role_name_ok(const char *name);
// Writes "<root>/lib/roles/{db|session}/<first char>/<name>" into buf of `size` bytes: 1, or 0
// with an empty buffer (when size > 0) for a refused name or a path that does not fit.
int al_role_file_path(const char *name, char *buf, int kind, size_t size = AL_ROLE_PATH_MAX);
// 1 when the role file opened; 0 when one is already open, the name is refused or it does not open.
int al_role_file_open(int kind, const char *name);
int al_role_file_close();  // 1 when the open file closed
// Reads the header line: 1 when its text before the first ':' equals the name exactly, else 0.
// *description (when given) gets a copy of the text after the first ':' (al_free), or null.
int al_role_file_find(const char *name, char **description);
// Mode 1 the first entry, mode 2 the next: 1 with copies (al_free) of permission name, value text
// and qualifier (or null) in entry[0..2]; -1 at the end of the file; 0 on a corrupt entry, when
// the header cannot be read, no file is open or the mode is another.
int al_role_file_next(int mode, char *entry[3]);
