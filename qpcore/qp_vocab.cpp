// The token vocabulary: operators, operand kinds and db_view message ids with their names.
#include <cstdio>

#include "qpcore/qp_model.h"

namespace {
struct VocabEntry {
  uint16_t id;
  uint16_t kind;
  const char *name;
};
constexpr int kVocabSize = 256;
VocabEntry vocab[kVocabSize];
bool vocab_filled = false;

struct Def {
  uint16_t id;
  uint16_t kind;
  const char *name;
};
constexpr Def kDefs[] = {
    {1, 25, "="}, {2, 25, "<>"}, {3, 25, ">"}, {4, 25, ">="}, {5, 25, "<"}, {6, 25, "<="}, {7, 25, "#>"},
    {8, 25, "#>="}, {9, 25, "#<"}, {10, 25, "#<="}, {11, 25, "LIKE"}, {12, 25, "NOT LIKE"}, {13, 25, "IN"},
    {14, 25, "NOT IN"}, {15, 9, "EXISTS"}, {16, 9, "NOT EXISTS"}, {17, 25, "BETWEEN"}, {18, 25, "ChkFilled"},
    {20, 25, "NOT BETWEEN"}, {21, 25, "INRANGE"}, {22, 25, "NOT_INRANGE"}, {23, 9, "REF (skip)"},
    {24, 9, "REF (clear)"}, {25, 9, "REF (setunref)"}, {26, 9, "REF (clrunref)"}, {27, 1, "DBView"},
    {28, 9, "Compnr"}, {29, 9, "QpcSubQueryExpr"}, {30, 9, "CompnrChk"}, {31, 9, "Search"}, {32, 26, "EndQ"},
    {33, 26, "QpString"}, {34, 26, "QpLong"}, {35, 26, "QpDouble"}, {36, 26, "QpSet"}, {37, 26, "QpSubexpr"},
    {38, 9, "QpNullValue"}, {39, 9, "QpsSubQueryExpr"}, {40, 10, "QpcCol"}, {41, 18, "QpcSelPart"},
    {42, 18, "QpcHaving"}, {43, 26, "QpcHostvar"}, {44, 26, "QpEnum"}, {45, 10, "QpcRefTable"},
    {46, 10, "QpcCompnrTbl"}, {47, 10, "QpCompnrOper"}, {48, 10, "QpcSubquery"}, {49, 26, "QpcCombCol"},
    {50, 26, "QpcCombined"}, {51, 2, "QpcDbView"}, {52, 2, "QpcSubqView"},
    {60, 10, nullptr}, {62, 18, nullptr}, {64, 10, nullptr}, {65, 10, nullptr}, {66, 26, nullptr},
    {70, 1, nullptr}, {71, 1, "TblView"}, {73, 1, "DbSrch"}, {74, 1, "BindVar"}, {75, 10, "QpsCompnrTbl"},
    {76, 2, "QpsSubqView"}, {77, 2, "QpsFillChk"}, {78, 2, "QpsFixSet"}, {79, 9, "QpsPermCheck"},
    {80, 2, "QpsPermOper"}, {111, 25, "LIKE"}, {112, 25, "NOT LIKE"},
    {150, 0, "+"}, {151, 0, "-"}, {152, 0, "*"}, {153, 0, "/"}, {154, 0, "\\"}, {155, 0, "&"}, {156, 0, "RNG"},
    {157, 0, "()"}, {158, 0, "(,,)"}, {160, 0, "OR"}, {161, 0, "AND"}, {162, 0, "UNION"}, {163, 0, "NOP"},
    {164, 0, "EndExpr"}, {165, 0, "INCOL"}, {166, 0, "EndList"},
    {170, 0, "DBV_TABLES"}, {171, 0, "DBV_OUTCOLS"}, {172, 0, "DBV_INCOLS"}, {173, 0, "DBV_WHERE"},
    {174, 0, "DBV_HAVING"}, {175, 0, "DBV_HOSTVAR"}, {176, 0, "DBV_ORDERBY"}, {177, 0, "DBV_GROUPBY"},
    {178, 0, "DBV_END_QUERY"}, {179, 0, "DBV_QUERY_TBL"}, {181, 0, "DBV_MAP_IN_OUT"}, {182, 0, "DBV_SUBQ_VAR"},
    {183, 0, "DBV_QID"}, {184, 0, "DBV_UPDATE_SPEC"}, {185, 0, "DBV_RDS_FULL"}, {186, 0, "DBV_HINTS"},
    {200, 0, "DBV_SEND_SEL_STATEMENT"}, {201, 0, "DBV_SEND_HVARS"}, {202, 0, "DBV_SEND_INCOLS"},
    {203, 0, "DBV_SEND_FETCH"}, {204, 0, "DBV_SEND_BREAK"}, {205, 0, "DBV_SEND_CLOSE"},
    {206, 0, "DBV_SEND_END_MSG"}, {207, 0, "DBV_SEND_COMPNR"}, {208, 0, "DBV_SEND_NR_ROWS"},
    {209, 0, "DBV_SEND_PREPARED"}, {210, 0, "DBV_SEND_SUBQ_RESULT"}, {211, 2, "AllowedCompnrs"},
    {212, 0, "DBV_SEND_DEL_STATEMENT"}, {213, 0, "DBV_SEND_UPD_STATEMENT"}, {214, 0, "DBV_SEND_EXEC"},
    {215, 0, "DBV_SEND_TIMEOUT"}, {220, 0, "DBV_RCV_DD_MISSING"}, {221, 0, "DBV_RCV_FETCH_CONT"},
    {222, 0, "DBV_RCV_FETCH_END"}, {223, 0, "DBV_RCV_SUCCESS"}, {229, 0, "DBV_RCV_ERROR"},
};

const VocabEntry &entry(int id, int line) {
  static const VocabEntry empty{};
  if (id < 0 || id >= kVocabSize) {
    qp_illegal_condition("qp_oper.c", line);
    return empty;
  }
  if (vocab[id].id != id) qp_illegal_condition("qp_oper.c", line);
  return vocab[id];
}
}  // namespace

void qp_illegal_condition(const char *source, int line) {
  std::fprintf(stderr, "Illegal condition at %s:%d\n", source, line);
}

void qp_token_register(int id, const char *name, uint16_t kind) {
  if (id <= 0 || id >= kVocabSize) return;
  if (vocab[id].id != 0) std::fprintf(stderr, "Duplicate entry %d\n", id);
  vocab[id] = {uint16_t(id), kind, name};
}

void qp_token_names_init() {
  if (vocab_filled) return;
  vocab_filled = true;
  for (const Def &d : kDefs) qp_token_register(d.id, d.name, d.kind);
}

const char *qp_token_name(int id) { return entry(id, __LINE__).name; }
uint16_t qp_token_kind(int id) { return entry(id, __LINE__).kind; }
bool qp_token_in_where(int id) { return (entry(id, __LINE__).kind & QPK_WHERE) != 0; }
bool qp_token_in_having(int id) { return (entry(id, __LINE__).kind & QPK_HAVING) != 0; }
