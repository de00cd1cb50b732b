// The label code's database side: the mini SQL (its own database session "main(al_sql)", the
// swap of the classic interface's call-backs while one of its statements runs, C variables as
// select targets), the VRC chains with the package VRC list, and the label table queries. It
// fills `label_services` (text/label_resolve.h) in `label_db_install`.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/label_resolve.h"

// ---- Mini SQL ---------------------------------------------------------------------------------------------
// A C variable that mirrors a column: address, size in bytes (one element), element count, the
// qualified column name, the column's type code.
struct ColumnVariable {
  void *address;
  uint16_t size;
  uint16_t elements;
  char column[18];
  uint8_t type;
};

// The label statements run on the SQL engine, their errors reported.
inline constexpr int AL_SQL_PARSE_FLAGS = 0;

void al_sql_enter();  // the session started when needed; from count 0 the call-backs swapped in
void al_sql_leave();  // at count 0 the saved call-backs back and the session's transaction ended
int al_sql_depth();
int32_t al_sql_session();  // the session's id (0 when it could not be started)
// The put-value call-back: a fetched value into the descriptor's variable. Texts (types 6, 14,
// 15, 17) are copied, at most the variable's size times its elements; numbers come as the
// dictionary's forms (1 and 11 one byte, 2 two bytes big-endian, 3, 7-10, 12 four bytes
// big-endian, 4 a float, 5 a double) and go into each element in the variable's type.
void al_sql_put_value(void *descriptor, const void *value, int type, int32_t length, const int32_t *info);

// ---- VRC chains and the package VRC list -------------------------------------------------------------
struct VrcNode {
  VrcNode *parent;
  uint8_t depth;
  char version[4], release[2], customer[4];
};
struct VrcPackage {
  char code[2];
  std::vector<VrcNode *> nodes;  // most recently used last
};
// A derivation row of ttadv111: the VRC itself first, then its ancestors nearest first.
struct VrcDerivation {
  uint8_t tdep;
  char tver[40][4], trel[40][2], tcus[40][4];
};
inline constexpr int VRC_MAX_DEPTH = 40;

VrcPackage *vrc_package_entry(const char *package);
VrcNode *vrc_chain(VrcPackage *p, const char *version, const char *release, const char *customer);
// The derivation query (ttadv111 through the mini SQL): true with the row.
bool vrc_derivation_query(const char *package, const char *version, const char *release, const char *customer,
                          VrcDerivation *out);
// The text of a VRC: version, release and customer at their widths, trailing blanks removed.
std::string vrc_text(const VrcNode *n);
// The text after "<package>:" of the package's entry in the package VRC list, or null.
const char *package_vrc_text(const char *package);

// The queries of the VRC code, replaceable by the tests (null: the mini SQL statements): the
// derivation row; the rows of a package combination (package, version, release, customer; false
// when the query failed); the installation's current VRC.
struct VrcQueries {
  bool (*derivation)(const char *package, const char *version, const char *release, const char *customer,
                     VrcDerivation *out);
  bool (*combination)(const char *pacc, std::vector<std::vector<std::string>> *rows);
  bool (*current)(std::string *version, std::string *release, std::string *customer);
};
extern VrcQueries vrc_queries;
// Forgets every package, node and the list (tests).
void vrc_reset();

// ---- Label table queries -----------------------------------------------------------------------------
// A row of ttadv140 as the searches read it.
struct LabelRow {
  int lhgt, leng;
  std::string vers, rele, cust;  // 4, 2, 4
  std::string desc;              // as stored (blank-padded)
  int expi;
};
// The rows of one execution, in the statement's order (next row or false).
using LabelRows = std::function<bool(LabelRow *)>;

struct LabelBest {
  std::string text;
  int height = 0, length = 0, width = 0;
};
// The search by size over the four rounds; `rounds(kind, minh, minl, maxh, maxl)` gives the rows
// of the ascending (kind 1) or descending (kind 0) range statement for the bounds. True when
// found, with the best variant.
bool label_search_by_size(const std::vector<LabelVrc> &chain, int H, int L, int flags,
                          const std::function<LabelRows(int, int, int, int, int)> &rows, LabelBest *best);
// The exact search over the rows of the exact statement.
bool label_search_exact(const std::vector<LabelVrc> &chain, int H, int L, int flags, LabelRows rows, LabelBest *best);
// '%' alone becomes a line feed, "%%" one '%'; trailing blanks removed.
std::string label_text_clean(const std::string &text);
// The found variant into entry i of the request.
void label_store(LabelRequest &r, int i, const LabelBest &best);
// The database source of one label (the `db_label` service).
bool db_label(const LabelRequest &r, const std::vector<LabelVrc> &chain, int i, const char *code, int context);

// The statement texts.
extern const char *const kLabelExactText;
std::string label_range_text(bool ascending);
extern const char *const kVrcDerivationText;
extern const char *const kVrcCombinationText;
extern const char *const kVrcCurrentText;

// Fills label_services with the database's label code.
void label_db_install();
