// The DB2 administrative library of db2setup: loaded at run time from the absolute path of the
// resource db2_admin_library (never through a search path) and reached only through its entry
// points, resolved by name. Every call reports through an SQL communication area whose SQLCODE,
// when not zero, marks a failure. No DB2 header exists here: the records are this program's.
#pragma once
#include <cstdint>
#include <string>

extern "C" {

// The SQL communication area of every call.
struct Db2Sqlca {
  char sqlcaid[8];
  int32_t sqlcabc;
  int32_t sqlcode;
  int16_t sqlerrml;
  char sqlerrmc[70];  // message tokens separated by 0xFF
  char sqlerrp[8];    // the product signature after an attach: "SQL" and five digits of the level
  int32_t sqlerrd[6];
  char sqlwarn[11];
  char sqlstate[5];
};

// An entry of the system database directory: names blank-padded to eight characters.
struct Db2DirEntry {
  char alias[8];
  char dbname[8];
};

// A configuration item: the token, the address of its value (an int64_t, or a text for the log
// path) and the flags returned for it.
struct Db2CfgItem {
  uint32_t token;
  void *value;
  uint32_t flags;
};
struct Db2Cfg {
  uint32_t count;
  Db2CfgItem *items;
  uint32_t flags;  // get 9 database, 10 instance; set 1 database, 2 instance
  const char *database;
};

// A container of a table space: SMS a path (pages 0), DMS a file or a device of `pages` pages.
enum : int32_t { DB2_CONTAINER_PATH = 0, DB2_CONTAINER_FILE = 1, DB2_CONTAINER_DEVICE = 2 };
enum : int32_t { DB2_TS_SMS = 1, DB2_TS_DMS = 2 };
struct Db2Container {
  int32_t type;
  int32_t pages;
  const char *name;
};
struct Db2TableSpace {
  char eyecatcher[8];  // "SQLTS001"
  int32_t type;
  int32_t extent, prefetch;
  double overhead, transfer;
  int32_t count;
  Db2Container *containers;
};
struct Db2Database {
  char eyecatcher[8];  // "SQLDBD02"
  int32_t comment_code_page;
  int32_t collating;
  int32_t segments;
  int32_t extent;
  Db2TableSpace *catalog, *user, *temporary;
};
struct Db2Territory {
  char codeset[33];
  char territory[33];
};

}  // extern "C"

struct Db2Slots {
  int (*sqleatin_api)(const char *node, const char *user, const char *password, Db2Sqlca *);
  int (*sqledtin_api)(Db2Sqlca *);
  int (*sqledosd_api)(const char *path, uint16_t *handle, uint16_t *count, Db2Sqlca *);
  int (*sqledgne_api)(uint16_t handle, Db2DirEntry **entry, Db2Sqlca *);
  int (*sqledcls_api)(uint16_t handle, Db2Sqlca *);
  int (*sqlecrea_api)(const char *name, const char *alias, const char *path, Db2Database *, Db2Territory *, char,
                      void *, Db2Sqlca *);
  int (*sqledrpd_api)(const char *name, const char *path, Db2Sqlca *);
  int (*db2CfgGet)(uint32_t version, Db2Cfg *, Db2Sqlca *);
  int (*db2CfgSet)(uint32_t version, Db2Cfg *, Db2Sqlca *);
  int (*db2InstanceStop)(uint32_t version, void *options, Db2Sqlca *);
  int (*db2InstanceStart)(uint32_t version, void *options, Db2Sqlca *);
  int (*sqlaintp_api)(char *buffer, int16_t size, int16_t width, const char *message_file, Db2Sqlca *);
};
extern Db2Slots db2;

inline constexpr uint32_t DB2_API_VERSION = 8010000;

// The entry point of that name: loads the library on first use. False, with the reason, when the
// library cannot be loaded or the entry is not exported.
bool db2_ready(const char *name, std::string *why);

// The call-level interface: the absolute path of its library, the resource db2_cli_library,
// which the ODBC driver manager loads as the connection's driver. False, with the reason, when
// the resource is not an absolute path.
bool db2_cli_library(std::string *path, std::string *why);
