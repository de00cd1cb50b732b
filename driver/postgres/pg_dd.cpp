// The PostgreSQL layer's table-definition slots: integers of types 1 and 2 smallint, the other
// integers, dates and times integer, floats real and double precision, blank-padded text
// char(n) COLLATE "C" (in an SQL_ASCII database: TSS text is not UTF-8, and its bytes order as
// they are), binary bytea; the physical table of a definition is "<table>_<data company>"; arrays
// are split into element columns.
#include "driver/postgres/pg_dd.h"

#include "driver/dbms_layer.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "driver/postgres/pg_int.h"
#include "proto/dbp_wire.h"

namespace {

int column_mapping(const DbpDdColumn *shell, dbs_column *c, int request) {
  if (request == DBS_MAP_LENGTH) return shell->size;
  if (request == DBS_MAP_CHAR_BYTES) return 1;
  switch (c->type) {
    case DBS_T_BYTE:
    case DBS_T_SHORT:
      c->DbTp = PG_INT2;
      break;
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME:
      c->DbTp = PG_INT4;
      break;
    case DBS_T_FLOAT:
      c->DbTp = PG_FLOAT4;
      break;
    case DBS_T_DOUBLE:
      c->DbTp = PG_FLOAT8;
      break;
    case DBS_T_STRING:
    case DBS_T_MBSTRING:
      c->DbTp = PG_BPCHAR;
      break;
    default:
      c->DbTp = PG_BYTEA;
  }
  c->DbSz = c->size;
  return 0;
}

// Numbers lie in the buffers as their binary form of the server's width; text and bytea as bytes.
int align(int dbms_type, int, int offset) {
  switch (dbms_type) {
    case PG_INT2:
      return dbms_align_padding(offset, 2);
    case PG_INT4:
    case PG_FLOAT4:
      return dbms_align_padding(offset, 4);
    case PG_FLOAT8:
      return dbms_align_padding(offset, 8);
    default:
      return 0;
  }
}

int pre_build(dbs_session *, const DbpDdInfoTable *, dbs_table_options *) { return 0; }
int post_build(dbs_session *, dbs_dd *dd, dbs_table_options *) { return dbs_dd_name_physical(dd); }
int duplicate(dbs_dd *dd, dbs_table_options *) { return dbs_dd_name_physical(dd); }

}  // namespace

void pg_dd_install(dbms_operations *server) {
  server->slots.column_mapping = column_mapping;
  server->slots.dd_pre_build = pre_build;
  server->slots.dd_post_build = post_build;
  server->slots.dd_duplicate = duplicate;
  server->slots.db_align = align;
  dbms_capabilities &caps = server->caps;
  caps.max_char_length = 10485760;  // char(n)
  caps.max_mbchar_length = 10485760;
  caps.max_binary_length = 0;       // none
  caps.array_mode = 2;
  caps.array_separator = '_';
  caps.split_separator = '_';
  caps.internal_prefix = '_';
  caps.column_prefix = "";
  caps.dbms_kind = 3;
}
