// Alter table: the current definition of a table compared with the new one that the shell sent
// under the table name with a capital first letter, the change described as five lists (dropped
// indexes and columns, modified columns, created columns and indexes) and handed to the
// database layer, once for the table and once for its multi-language shadow table.
#pragma once
#include <cstdint>
#include <vector>

struct dbs_column;
struct dbs_dd;
struct dbs_index;
struct dbs_message;
struct dbs_session;

// Modes.
enum : int32_t { DBS_ALTER_MODE_CHECK = 1, DBS_ALTER_MODE_ATOMIC = 2, DBS_ALTER_MODE_NOT_ATOMIC = 3 };
// Results.
enum : int32_t {
  DBS_ALTER_ERROR = -1,
  DBS_ALTER_OK = 0,
  DBS_ALTER_OK_NO_ACTION = 1,
  DBS_ALTER_NOT_ATOMIC = 2,
  DBS_ALTER_NOT_POSSIBLE = 3,
};

struct dbs_alter_modified {
  dbs_column *current;
  dbs_column *next;
};
struct dbs_alter_created {
  dbs_column *column;
  const uint8_t *initial;  // the column's size in bytes; null: the column's blank or zero default
};

// What changes from the current definition to the new one. Columns are matched by their DBMS
// names (every part and element of a shell column has its own), indexes by number or, for the
// driver's own, by name.
struct dbs_alter {
  dbs_dd *current;
  dbs_dd *next;
  std::vector<dbs_index *> dropped_indexes;
  std::vector<dbs_column *> dropped_columns;
  std::vector<dbs_alter_modified> modified_columns;
  std::vector<dbs_alter_created> created_columns;
  std::vector<dbs_index *> created_indexes;
  bool shadow;  // the description of the shadow tables
  bool empty() const {
    return dropped_indexes.empty() && dropped_columns.empty() && modified_columns.empty() &&
           created_columns.empty() && created_indexes.empty();
  }
};

// The text of a mode and of a result ("???" for others).
const char *dbs_alter_mode_name(int32_t mode);
const char *dbs_alter_result_name(int32_t result);

// Whether the table can go from `current` to `next` at all: both or neither with multi-language
// columns; columns kept keep their split, compressed and array form (compressed ones their
// element type, count and size), no change between string and multibyte string; no initial
// multibyte value of a created column ending inside an extended character.
bool dbs_alter_possible(const dbs_dd *current, const dbs_dd *next, const std::vector<uint8_t> &data);

// Compares the definitions and runs the layer's alter slot (for the shadow tables too): a result.
int32_t dbs_alter_table(dbs_dd *next, dbs_dd *current, dbs_session *session, const std::vector<uint8_t> &data,
                        int32_t mode);

// The ALTER_TABLE exec handler: the result in the reply; 513 with the missing definitions.
int dbs_exec_alter_table(dbs_message *m);
