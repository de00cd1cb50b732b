// The SQLite layer's table-definition slots: every driver column maps onto an SQLite storage
// class (integers INTEGER, floats REAL, blank-padded text TEXT compared BINARY, binary BLOB);
// the physical table of a definition is "<table>_<data company>", one file holding every
// company; arrays are split into element columns; SQLite has no column length limits.
#include "driver/sqlite/sqlite_dd.h"

#include <sqlite3.h>

#include "driver/dbms_layer.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "proto/dbp_wire.h"

namespace {

int column_mapping(const DbpDdColumn *shell, dbs_column *c, int request) {
  if (request == DBS_MAP_LENGTH) return shell->size;  // TSS text is stored as its bytes
  if (request == DBS_MAP_CHAR_BYTES) return 1;
  switch (c->type) {
    case DBS_T_BYTE:
    case DBS_T_SHORT:
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME:
      c->DbTp = SQLITE_INTEGER;
      break;
    case DBS_T_FLOAT:
    case DBS_T_DOUBLE:
      c->DbTp = SQLITE_FLOAT;
      break;
    case DBS_T_STRING:
    case DBS_T_MBSTRING:
      c->DbTp = SQLITE_TEXT;
      break;
    default:
      c->DbTp = SQLITE_BLOB;
  }
  c->DbSz = c->size;
  return 0;
}

// Integers are bound and fetched as 64-bit values, floats as doubles, text and blobs as bytes.
int align(int dbms_type, int, int offset) {
  switch (dbms_type) {
    case SQLITE_INTEGER:
      return dbms_align_padding(offset, int(alignof(sqlite3_int64)));
    case SQLITE_FLOAT:
      return dbms_align_padding(offset, int(alignof(double)));
    default:
      return 0;
  }
}

int pre_build(dbs_session *, const DbpDdInfoTable *, dbs_table_options *) { return 0; }
int post_build(dbs_session *, dbs_dd *dd, dbs_table_options *) { return dbs_dd_name_physical(dd); }
int duplicate(dbs_dd *dd, dbs_table_options *) { return dbs_dd_name_physical(dd); }

}  // namespace

void sqlite_dd_install(dbms_operations *server) {
  server->slots.column_mapping = column_mapping;
  server->slots.dd_pre_build = pre_build;
  server->slots.dd_post_build = post_build;
  server->slots.dd_duplicate = duplicate;
  server->slots.db_align = align;
  dbms_capabilities &caps = server->caps;
  caps.max_char_length = 0;  // none
  caps.max_mbchar_length = 0;
  caps.max_binary_length = 0;
  caps.array_mode = 2;
  caps.array_separator = '_';
  caps.split_separator = '_';
  caps.internal_prefix = '_';
  caps.column_prefix = "";
  caps.dbms_kind = 1;
}
