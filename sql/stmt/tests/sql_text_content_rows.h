// text_content in whole queries: the text lookup of the text table through sql_services (the
// lookup tree over the network fetch leaf of "tttxt010", the leaf refusing every push so that the
// lookup's own filter, projection and sort run over the rows the scripted peer answers for the
// table) with company 100 mapped to 101 for the text table, so that company 101's texts are read;
// the queries written for the oracles read tttxt010_101 directly and join the fragments (at most
// two) in sequence order.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dbc/vdb_config.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/parse/tests/sql_parse_projection_rows.h"
#include "sql/stmt/sql_text_table.h"

namespace ntv_test {

class RefusingTextLeaf : public SQLRSNetFetch {
 public:
  explicit RefusingTextLeaf(int32_t company) : SQLRSNetFetch(kSQLTextTable, company, nullptr) {}
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                             SQLRSSCSearchCondPtr &rest) override {
    rest = std::move(condition);
    return self;
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &, int32_t &) override { return false; }
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override {
    distinct = 0;
    list.clear();
    for (int32_t c = 0; c < GetNumCols(); ++c)
      list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *GetColumnDescriptor(c)));
    return self;
  }
};

class TextContentRows : public ProjectionRows {
 protected:
  void SetUp() override {
    ProjectionRows::SetUp();
    ntv_test::WriteFile(root_ + "/lib/compnr" + al_release_text(), "tttxt:101:100\n");
    compnr_reset_for_test();
    table_ = std::make_unique<SQLTextTable>(
        [](int32_t key) -> SQLRowSourcePtr { return std::make_unique<RefusingTextLeaf>(key); });
    Current() = table_.get();
    sql_services.text_read = [](int32_t compnr, int32_t text, char language, int32_t attach, SQLValueStore &result) {
      Current()->Lookup(compnr, text, language, attach, result);
    };
  }
  void TearDown() override {
    table_.reset();  // before the network client goes
    Current() = nullptr;
    compnr_reset_for_test();
    ProjectionRows::TearDown();
  }
  static SQLTextTable *&Current() {
    static SQLTextTable *table = nullptr;
    return table;
  }
  std::unique_ptr<SQLTextTable> table_;
};

// The whole text of v.tx in `language` from company 101's table, as both oracles write it.
inline std::string OracleText(const std::string &language) {
  return "(SELECT rtrim(x1.text || COALESCE(x2.text, '')) FROM tttxt010_101 x1 LEFT JOIN tttxt010_101 x2 ON "
         "x2.ctxt = x1.ctxt AND x2.clan = x1.clan AND x2.seqe = 2 WHERE x1.ctxt = v.tx AND x1.clan = '" +
         language + "' AND x1.seqe = 1)";
}

inline std::vector<ProjectionRowsCase> TextContentRowsCases() {
  static const std::string both = "SELECT v.a, " + OracleText("2") + ", " + OracleText("1") + " FROM tcvvv001_100 v";
  static const std::string where = "SELECT v.a FROM tcvvv001_100 v WHERE " + OracleText("2") + " = 'Eight'";
  return {
      {false, "SELECT v.a, text_content(v.tx), text_content(tx, '1') FROM tcvvv001 v", both.c_str()},
      {false, "SELECT v.a FROM tcvvv001 v WHERE text_content(v.tx) = 'Eight'", where.c_str()},
  };
}

}  // namespace ntv_test
