// The parts of the SQL road without a database: the conversion of conditions and values (list
// types, negation, rows, sets, constants at the layer's bind limit, substring bindings, the mends
// for timestamps and deep stacks), the release of converted trees, the bind lists (re-binding
// rules, errors and their native numbers, aliases), the shapes and row layout of column ids and
// the reading of fetched bytes, the conversion's stop on a sorted subquery.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "base/al_mem.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "driver/sqlagent/qdb_column_id.h"
#include "driver/sqlagent/qps_free_tree.h"
#include "driver/sqlagent/qps_records.h"
#include "driver/sqlagent/sql_rs_fetch_parameters.h"
#include "driver/sqlagent/sqlagent.h"
#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_driver_slots.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"

namespace {

using Expr = SQLRSSCValueExprPtr;

dbs_column Column(const char *name, uint8_t type, int16_t size, uint16_t flags = DBS_COL_BASE) {
  dbs_column c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type;
  c.size = size;
  c.flags = flags;
  return c;
}

// One table of three columns a (long), b (text 10), c (text 10) on the stack, a server record with
// the layers' bind limit and no condition check.
class Parts : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = dbs_server;
    server_ = dbms_operations{};
    server_.caps.max_string_bind_length = 65535;
    dbs_server = &server_;
    sqlagent_install();
    columns_ = {Column("a", DBS_T_LONG, 4), Column("b", DBS_T_STRING, 10), Column("c", DBS_T_STRING, 10)};
    std::snprintf(table_.qs.name, sizeof table_.qs.name, "tsx");
    auto *ids = new SQLQDBColumnId[3];
    for (int i = 0; i < 3; ++i) ids[i] = {&table_, &columns_[size_t(i)], QDB_CID_VALUE, 0};
    stack_.Push(ids, 3);
  }
  void TearDown() override { dbs_server = saved_; }

  static Expr Col(int n, int32_t null_spec = 4, int32_t type = SQL_INTEGER) {
    ColumnDescriptor d(type, "", 10, 0, ColumnDescriptor::FIXED, null_spec, 1);
    return std::make_unique<SQLRSSCColumnRef>(0, n, d);
  }
  static Expr Int(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
  static Expr Str(const std::string &s) { return std::make_unique<SQLRSSCStringConst>(s.data(), uint32_t(s.size())); }
  static SQLRSSCValueExprList List(Expr a, Expr b = nullptr) {
    SQLRSSCValueExprList l;
    l.push_back(std::move(a));
    if (b) l.push_back(std::move(b));
    return l;
  }
  static SQLRSSCSearchCondPtr Cmp(SQLRSSCValueExprList a, int op, SQLRSSCValueExprList b) {
    return std::make_unique<SQLRSSCComparison>(std::move(a), op, std::move(b));
  }

  // The list as "<type> <leaf>" items: A and O members, - a lone node; a leaf its operator and
  // operands (a column's name, {row}, ? a bind, set<n>, sub<op>, - none).
  static std::string Operand(const QpOperand *o) {
    if (!o) return "-";
    switch (o->kind) {
      case QpsColumn: return static_cast<const QPSColumn *>(o->value.ptr)->column->name;
      case QpsBindVar: return "?";
      case QpsFixSet: return "set" + std::to_string(static_cast<const QPSFixSet *>(o->value.ptr)->set.count);
      case QpSubexpr: {
        const auto *e = static_cast<const QpSubexprRec *>(o->value.ptr);
        return "sub" + std::to_string(e->op) + "(" + Operand(e->left) + "," + Operand(e->right) + "," +
               Operand(e->fourth) + ")";
      }
      case QpsCombined: {
        std::string out = "{";
        for (auto *l = static_cast<const QpOperandList *>(o->value.ptr); l; l = l->next)
          out += (out.size() > 1 ? "," : "") + Operand(l->operand);
        return out + "}";
      }
      default: return "k" + std::to_string(o->kind);
    }
  }
  static std::string Text(const QpNode *list) {
    std::string out;
    for (const QpNode *n = list; n; n = n->next) {
      if (!out.empty()) out += " ";
      int t = n->flags & 7;
      out += t == QPN_AND ? "A " : t == QPN_OR ? "O " : "- ";
      if (n->flags & QPN_LEAF) {
        const auto *e = static_cast<const QpExpr *>(n->child);
        out += std::to_string(e->op) + "(" + Operand(e->left) + "," + Operand(e->right) + ")";
      } else {
        out += "[" + Text(static_cast<const QpNode *>(n->child)) + "]";
      }
    }
    return out;
  }
  // The condition's conversion as text ("null" when it gives none); the tree released.
  std::string Convert(SQLRSSCSearchCond &cond) {
    QpNode *list = cond.createQPexprnode(&stack_, &params_, nullptr);
    if (!list) return "null";
    std::string out = Text(list);
    qps_free_node_list(list);
    return out;
  }

  dbms_operations *saved_ = nullptr;
  dbms_operations server_{};
  std::vector<dbs_column> columns_;
  QPSTable table_{};
  SQLQDBColumnIdStack stack_;
  SQLRSFetchParameters params_;
};

TEST_F(Parts, ConditionsConvertAsTheTableSays) {
  SQLParameter p;
  p.Describe(SQL_INTEGER, 4, 1);
  auto in_p = [&] {
    SQLRSSCValueExprList m;
    m.push_back(Int(1));
    m.push_back(std::make_unique<SQLRSSCParameterRef>(&p));
    return std::make_unique<SQLRSSCInSet>(Col(0), std::move(m));
  };
  auto in_f = [&] {
    SQLRSSCValueExprList m;
    m.push_back(Int(1));
    auto f = std::make_unique<SQLRSSCFold>(1);
    f->AddArgument(Col(1));
    m.push_back(std::move(f));
    return std::make_unique<SQLRSSCInSet>(Col(0), std::move(m));
  };
  struct Case {
    const char *what;
    SQLRSSCSearchCondPtr cond;
    const char *expected;
  } cases[] = {
      {"NOT (a = 1 OR b LIKE 'x%')",
       std::make_unique<SQLRSSCNot>(std::make_unique<SQLRSSCOr>(
           Cmp(List(Col(0)), SQL_EQUAL, List(Int(1))),
           std::make_unique<SQLRSSCLike>(Col(1), Str("x%"), nullptr, 1))),
       "A 2({a},{?}) A 112(b,?)"},
      {"a = 1 AND (b = 'x' OR c = 'y')",
       std::make_unique<SQLRSSCAnd>(Cmp(List(Col(0)), SQL_EQUAL, List(Int(1))),
                                    std::make_unique<SQLRSSCOr>(Cmp(List(Col(1)), SQL_EQUAL, List(Str("x"))),
                                                                Cmp(List(Col(2)), SQL_EQUAL, List(Str("y"))))),
       "A 1({a},{?}) A [O 1({b},{?}) O 1({c},{?})]"},
      {"a IS NULL, a NOT NULL", std::make_unique<SQLRSSCIsNull>(Col(0, 1)), "- 1(?,?)"},
      {"a IS NULL, a nullable", std::make_unique<SQLRSSCIsNull>(Col(0, 2)), "O 19(a,-)"},
      {"(a, b) < (1, 2)", Cmp(List(Col(0), Col(1)), SQL_LESS_THAN, List(Int(1), Int(2))), "- 5({a,b},{?,?})"},
      {"a BETWEEN 1 AND 2", std::make_unique<SQLRSSCBetween>(List(Col(0)), List(Int(1)), List(Int(2))),
       "- 17({a},sub156({?},{?},-))"},
      {"a IN (1, p)", in_p(), "- 13(a,set2)"},
      {"a IN (1, UPPER(b))", in_f(), "null"},
      {"b LIKE 'x!%' ESCAPE '!'", std::make_unique<SQLRSSCLike>(Col(1), Str("x!%"), Str("!"), 1),
       "- 111(b,sub111(?,?,-))"},
      {"b = 65535 bytes", Cmp(List(Col(1)), SQL_EQUAL, List(Str(std::string(65535, 'x')))), "- 1({b},{?})"},
      {"b = 65536 bytes", Cmp(List(Col(1)), SQL_EQUAL, List(Str(std::string(65536, 'x')))), "null"},
      {"SUBSTRING(b, 2, 3) = 'x'",
       Cmp(List(std::make_unique<SQLRSSCSubstr>(Col(1), Int(2), Int(3))), SQL_EQUAL, List(Str("x"))),
       "- 1({sub158(b,?,?)},{?})"},
      {"timestamp outside 32 bits",
       Cmp(List(Col(0)), SQL_EQUAL, List(std::make_unique<SQLRSSCTimestampConst>(int64_t(1) << 33))), "null"},
      {"a column past the last", Cmp(List(Col(5)), SQL_EQUAL, List(Int(1))), "null"},
  };
  for (Case &c : cases) EXPECT_EQ(Convert(*c.cond), c.expected) << c.what;
  EXPECT_EQ(params_.Parameters().size(), 1u);
  EXPECT_EQ(params_.Substrings().size(), 1u);
}

// The layer's condition check refuses a leaf: the conversion answers null.
TEST_F(Parts, TheConditionCheckRefuses) {
  server_.slots.condition_check = [](int op, const QpOperand *, const QpOperand *) { return op == 1 ? 1 : 0; };
  auto eq = Cmp(List(Col(0)), SQL_EQUAL, List(Int(1)));
  auto lt = Cmp(List(Col(0)), SQL_LESS_THAN, List(Int(1)));
  EXPECT_EQ(Convert(*eq), "null");
  EXPECT_EQ(Convert(*lt), "- 5({a},{?})");
  auto both = std::make_unique<SQLRSSCAnd>(Cmp(List(Col(0)), SQL_LESS_THAN, List(Int(1))),
                                           Cmp(List(Col(0)), SQL_EQUAL, List(Int(2))));
  EXPECT_EQ(Convert(*both), "null");
}

// What a conversion builds the release frees: no block of the group stays in use, and a second
// conversion and release leave the default group (the strings' data blocks) as they found it.
TEST_F(Parts, ReleasedTreesLeaveNothing) {
  int32_t id = al_group_create(0, 0);
  AlMemGroup *group = al_group_find(id);
  SQLRSSCValueExprList m;
  m.push_back(Str("a"));
  m.push_back(Str("b"));
  auto cond = std::make_unique<SQLRSSCNot>(std::make_unique<SQLRSSCOr>(
      std::make_unique<SQLRSSCInSet>(Col(1), std::move(m)),
      Cmp(List(std::make_unique<SQLRSSCSubstr>(Col(2), Int(1), Int(2)), Col(0)), SQL_NOT_EQUAL,
          List(Str("xy"), Int(3)))));
  int32_t default_before = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) default_before = al_group_used_bytes(0);
    QpNode *list = cond->createQPexprnode(&stack_, &params_, group);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(al_group_in_use(id), 1);
    qps_free_node_list(list);
    EXPECT_EQ(al_group_in_use(id), 0);  // no block of the tree is left in use
  }
  EXPECT_EQ(al_group_used_bytes(0), default_before);
  al_group_delete(id);
}

// A sorted subquery never reaches the conversion: the shell sends none.
TEST_F(Parts, SortedSubqueryStops) {
  auto leaf = ntv_test::SQLRSTestLeaf::Counting(1);
  EXPECT_DEATH(sql_driver_slots().createQPsubquery(*leaf, "SQLRSSort", &stack_, &params_, nullptr),
               "Unexpected; subqueries can't contain an order by clause");
  EXPECT_EQ(sql_driver_slots().createQPsubquery(*leaf, "SQLRSUnion", &stack_, &params_, nullptr), nullptr);
}

// ---- Bind lists ----

class Binds : public Parts {
 protected:
  QPSBindVar *Bound(int32_t type, int32_t length, SQLParameter *p) {
    QPSBindVar *b = qps_new_bind(nullptr, type, length);
    made_.push_back(qps_bind_operand(nullptr, b));
    params_.AddParameter(b, p);
    return b;
  }
  void TearDown() override {
    for (QpOperand *o : made_) qps_free_operand(o);
    Parts::TearDown();
  }
  // The SQLSTATE and native number of the bind, "ok" when it binds.
  std::string Bind() {
    try {
      params_.Bind();
      return "ok";
    } catch (const SQLException &e) {
      return std::string(e.SqlState()) + "/" + std::to_string(e.Native());
    }
  }
  std::vector<QpOperand *> made_;
};

// 10 then 12 characters: 22001 once bound, adapted to 12; 10 then 8: 22026; an empty string one
// blank; a fixed length 5 takes 7 characters ending in blanks and refuses others.
TEST_F(Binds, StringsRebindWhenTheirLengthChanges) {
  SQLParameter p;
  QPSBindVar *b = Bound(SQL_STRING, 10, &p);
  p.GetValueStore()->SetString("abcdefghij", 10);
  EXPECT_EQ(Bind(), "ok");
  p.GetValueStore()->SetString("abcdefghijkl", 12);
  EXPECT_EQ(Bind(), "22001/307");
  params_.AdaptAll();
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(b->bind.size, 12);
  EXPECT_STREQ(b->bind.holder->value.text, "abcdefghijkl");
  EXPECT_EQ(Bind(), "ok");  // equal lengths keep the binding
  p.GetValueStore()->SetString("abcdefgh", 8);
  EXPECT_EQ(Bind(), "22026/315");
  params_.AdaptAll();
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(b->bind.size, 8);
  p.GetValueStore()->SetString("", 0);
  params_.AdaptAll();
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(b->bind.size, 1);
  EXPECT_STREQ(b->bind.holder->value.text, " ");

  SQLParameter f;
  QPSBindVar *fixed = Bound(SQL_STRING, 5, &f);
  fixed->bind_flags |= QDB_BV_FIXED;
  f.GetValueStore()->SetString("abc    ", 7);
  EXPECT_EQ(Bind(), "ok");
  EXPECT_STREQ(fixed->bind.holder->value.text, "abc  ");
  f.GetValueStore()->SetString("abcdefg", 7);
  EXPECT_EQ(Bind(), "22001/307");
  params_.AdaptAll();
  EXPECT_EQ(Bind(), "22001/307");  // a fixed variable is never adapted
}

// INTEGER then REAL: QP010 (312), re-bound as a double; INTEGER again stays a double (the layer
// took the push with a REAL there). A REAL for a fixed long has no place: QP010 on the first bind
// too. NULL binds as NULL.
TEST_F(Binds, NumbersRebindWhenTheirClassChanges) {
  SQLParameter p;
  QPSBindVar *b = Bound(SQL_INTEGER, 4, &p);
  p.GetValueStore()->SetInteger(7);
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(b->bind.holder->value.number, 7);
  p.GetValueStore()->SetReal(1.5);
  EXPECT_EQ(Bind(), "QP010/312");
  params_.AdaptAll();
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(b->bind.holder->kind, QpDouble);
  EXPECT_EQ(b->bind.type, 5);
  EXPECT_EQ(static_cast<QpDoubleValue *>(b->bind.holder->value.ptr)->value, 1.5);
  p.GetValueStore()->SetInteger(3);
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(b->bind.holder->kind, QpDouble);
  EXPECT_EQ(static_cast<QpDoubleValue *>(b->bind.holder->value.ptr)->value, 3.0);
  p.GetValueStore()->SetNull();
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(b->bind.holder->kind, QpNullValue);

  SQLRSFetchParameters other;
  params_.AdaptAll();
  SQLParameter r;
  QPSBindVar *fixed = qps_new_bind(nullptr, SQL_INTEGER, 4);
  made_.push_back(qps_bind_operand(nullptr, fixed));
  fixed->bind_flags |= QDB_BV_FIXED;
  other.AddParameter(fixed, &r);
  r.GetValueStore()->SetReal(2.5);
  EXPECT_THROW(other.Bind(), SQLExInvalidParameterType);
}

// An outer reference takes the enclosing row's value at every Bind: NULL makes its operand the
// null value (QpNullValue); a value again brings back the kind it was registered with, a text
// longer than its column whole and with its NUL.
TEST_F(Binds, AnOuterReferenceBindsANullAsTheNullValue) {
  QPSBindVar *n = qps_new_bind(nullptr, SQL_INTEGER, 4);
  made_.push_back(qps_bind_operand(nullptr, n));
  QPSBindVar *t = qps_new_bind(nullptr, SQL_STRING, 3);
  made_.push_back(qps_bind_operand(nullptr, t));
  const int32_t number_kind = n->bind.holder->kind, text_kind = t->bind.holder->kind;
  params_.AddOuterReference(n, -1, 0);
  params_.AddOuterReference(t, -1, 1);
  SQLValueStore number, text, inner;
  SQLPrepareContext ctx(0);
  ctx.Levels().PushLevel({&number, &text});
  ctx.Levels().PushLevel({&inner});
  params_.Prepare(ctx);
  number.SetInteger(5);
  text.SetString("abc", 3);
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(n->bind.holder->kind, number_kind);
  EXPECT_EQ(n->bind.holder->value.number, 5);
  EXPECT_EQ(t->bind.holder->kind, text_kind);
  EXPECT_STREQ(t->data, "abc");
  number.SetNull();
  text.SetNull();
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(n->bind.holder->kind, QpNullValue);
  EXPECT_EQ(t->bind.holder->kind, QpNullValue);
  number.SetInteger(-7);
  text.SetString("abcdef", 6);
  EXPECT_EQ(Bind(), "ok");
  EXPECT_EQ(n->bind.holder->kind, number_kind);
  EXPECT_EQ(n->bind.holder->value.number, -7);
  EXPECT_EQ(t->bind.holder->kind, text_kind);
  EXPECT_STREQ(t->data, "abcdef");
}

// Tables are named a0 .. a9, b0, b1 ...; a 261st has no name left: QP999.
TEST_F(Binds, TablesGetTheirAliases) {
  std::vector<QPSTable> tables(261);
  for (int i = 0; i < 12; ++i) params_.AddTable(&tables[size_t(i)]);
  SQLPrepareContext ctx(0);
  params_.Prepare(ctx);
  EXPECT_STREQ(tables[0].qs.alias, "a0");
  EXPECT_STREQ(tables[9].qs.alias, "a9");
  EXPECT_STREQ(tables[10].qs.alias, "b0");
  EXPECT_STREQ(tables[11].qs.alias, "b1");
  for (int i = 12; i < 261; ++i) params_.AddTable(&tables[size_t(i)]);
  try {
    params_.Prepare(ctx);
    FAIL();
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP999");
  }
}

// ---- Column ids, the row layout and the fetched bytes ----

TEST(ColumnIds, ShapesAndTheRowLayout) {
  al_data_langs_reset_for_test();
  al_parse_data_langs("eng:b\nger:a\nfre:a\n");
  ASSERT_EQ(al_data_lang_count(), 3);
  dbs_column trin = Column("t", DBS_T_STRING, 3, DBS_COL_TRIN);
  dbs_column ml = Column("d", DBS_T_STRING, 8, DBS_COL_BASE | DBS_COL_MULTILANG);
  ml.mlf_trin = &trin;
  dbs_column split[3] = {Column("s", DBS_T_STRING, 4, DBS_COL_BASE | DBS_COL_SPLIT | DBS_COL_CONT),
                         Column("s", DBS_T_STRING, 4, DBS_COL_SPLIT | DBS_COL_CONT),
                         Column("s", DBS_T_STRING, 2, DBS_COL_SPLIT)};
  dbs_column array[2] = {Column("h", DBS_T_LONG, 4, DBS_COL_BASE | DBS_COL_ARRAY | DBS_COL_CONT),
                         Column("h", DBS_T_LONG, 4, DBS_COL_ARRAY)};
  array[0].dept = array[1].dept = 2;
  dbs_column packed = Column("p", DBS_T_BINARY, 6, DBS_COL_BASE | DBS_COL_ARRAY | DBS_COL_COMPR);
  packed.dept = 3;
  packed.elem = 2;
  packed.el_type = DBS_T_SHORT;
  dbs_column plain = Column("n", DBS_T_LONG, 4);
  struct Case {
    SQLQDBColumnId id;
    QDBShape shape;
  } cases[] = {
      {{nullptr, &ml, QDB_CID_VALUE, 0}, {6, 6, 11, 3}},
      {{nullptr, nullptr, QDB_CID_COUNT_STAR, 0}, {1, 3, 4, 1}},
      {{nullptr, nullptr, QDB_CID_CONSTANT, 7}, {1, 3, 4, 1}},
      {{nullptr, &plain, QDB_CID_RCD_UTC, 0}, {1, 12, 4, 1}},
      {{nullptr, split, QDB_CID_VALUE, 0}, {3, 6, 10, 1}},
      {{nullptr, array, QDB_CID_VALUE, 0}, {2, 3, 4, 2}},
      {{nullptr, array, QDB_CID_VALUE | QDB_CID_ELEMENT, 2}, {1, 3, 4, 1}},
      {{nullptr, &packed, QDB_CID_VALUE, 0}, {1, 2, 2, 3}},
      {{nullptr, &plain, QDB_CID_VALUE | QDB_CID_AGGREGATE | QDB_CID_AVG, 0}, {1, 5, 8, 1}},
      {{nullptr, &plain, QDB_CID_VALUE | QDB_CID_AGGREGATE | QDB_CID_MAX, 0}, {1, 3, 4, 1}},
  };
  for (const Case &c : cases) {
    QDBShape s = qdb_column_shape(c.id);
    EXPECT_EQ(std::vector<int32_t>({s.columns, s.type, s.length, s.repeat}),
              std::vector<int32_t>({c.shape.columns, c.shape.type, c.shape.length, c.shape.repeat}))
        << c.id.column->name << " " << c.id.flags;
  }
  // COUNT(*): 4 bytes, type 3, kind 16.
  uint8_t row[64] = {}, *position = row;
  QPSRowLayoutEntry e;
  qdb_fill_row_column({nullptr, nullptr, QDB_CID_COUNT_STAR, 0}, 0, &e, &position);
  EXPECT_EQ(std::vector<int>({e.type, e.length, e.kind, int(position - row)}), std::vector<int>({3, 4, 16, 4}));

  // The multi-language column: an ARRAY of 3 ML STRING values, each after its language header;
  // a NULL indicator nulls every element.
  SQLQDBColumnId mid{nullptr, &ml, QDB_CID_VALUE, 0};
  QDBShape s = qdb_column_shape(mid);
  std::vector<QPSRowLayoutEntry> entries(size_t(s.columns));
  position = row;
  for (int i = 0; i < s.columns; ++i) qdb_fill_row_column(mid, i, &entries[size_t(i)], &position);
  EXPECT_EQ(position - row, 33);
  EXPECT_EQ(entries[0].length, 3);
  EXPECT_EQ(entries[1].column, &ml);
  std::memcpy(row, "eng", 3), std::memcpy(row + 3, "first   ", 8);
  std::memcpy(row + 11, "ger", 3), std::memcpy(row + 14, "zweite  ", 8);
  std::memcpy(row + 22, "fre", 3), std::memcpy(row + 25, "trois   ", 8);
  SQLOutputCol out(SQL_ML_STRING, 8, 3);
  out.Place(&entries[0].indicator, s.repeat, s.length, s.type, row);
  out.CopyFromRow();
  ASSERT_EQ(out.GetType(), SQL_ARRAY);
  EXPECT_EQ(std::string(out.Element(1).GetData(), out.Element(1).GetLength()), "zweite  ");
  EXPECT_EQ(std::string(out.Element(1).GetLanguage(), 3), "ger");
  entries[0].indicator = 1;
  out.CopyFromRow();
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(out.Element(i).IsNull());
  al_data_langs_reset_for_test();
}

TEST(ColumnIds, FetchedBytesRead) {
  const uint8_t ff_fe[] = {0xFF, 0xFE}, ff[] = {0xFF}, high[] = {0x80, 0, 0, 1};
  int32_t indicator = 0;
  SQLOutputCol s(SQL_INTEGER, 0, 1), b(SQL_INTEGER, 0, 1);
  s.Place(&indicator, 1, 2, 2, const_cast<uint8_t *>(ff_fe));
  b.Place(&indicator, 1, 1, 1, const_cast<uint8_t *>(ff));
  s.CopyFromRow();
  b.CopyFromRow();
  EXPECT_EQ(s.GetInteger(), -2);
  EXPECT_EQ(b.GetInteger(), 255);
  SQLOutputCol t(SQL_TIMESTAMP, 0, 1);
  t.Place(&indicator, 1, 4, 12, const_cast<uint8_t *>(high));
  t.CopyFromRow();
  EXPECT_EQ(t.GetInt64(), -2147483647);
  const double d = -0.25;
  uint8_t bytes[8];
  std::memcpy(bytes, &d, 8);
  SQLOutputCol r(SQL_REAL, 0, 1);
  r.Place(&indicator, 1, 8, 5, bytes);
  r.CopyFromRow();
  EXPECT_EQ(r.GetReal(), -0.25);
}

TEST(ColumnIds, TheStackHoldsTenLevels) {
  SQLQDBColumnIdStack stack;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(stack.Push(new SQLQDBColumnId[1], 1));
  auto *eleventh = new SQLQDBColumnId[1];
  EXPECT_FALSE(stack.Push(eleventh, 1));
  delete[] eleventh;
  EXPECT_EQ(stack.Depth(), 9);
  EXPECT_EQ(stack.Lookup(-10, 0), nullptr);
  EXPECT_NE(stack.Lookup(-9, 0), nullptr);
}

}  // namespace
