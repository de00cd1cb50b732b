// The company-number table placeholder (sql/net/sql_rs_compnr_table.h): its copy for a company.
#include "sql/net/sql_rs_compnr_table.h"

#include "dbc/vdb_config.h"
#include "dbcommon/compnr_map.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_services.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rsexpr/sql_clone_context.h"

// Stands in for a table until its company parameter has a value, then becomes a real fetch.
// DoClone makes that step: with the parameter fixed it builds an SQLRSNetFetch, under a filter if
// the roles restrict the company; otherwise it copies the placeholder. The messages that need a
// runnable source end in Stop.
#define COMPNR_TABLE_MODULE "RowSource\\SQLRSCompnrTable"

// The hint is copied, so the caller's may go away; the parameters and the agent calls are only
// referred to and must outlive the node.
SQLRSCompnrTable::SQLRSCompnrTable(const SQLString &table, SQLParameter *language, SQLParameter *compnr,
                                   const SQLIndexHint *hint, SQLAgentCalls &calls)
    : table_(table),
      language_(language),
      schema_(SQLSchema::Lookup(table)),
      compnr_(compnr),
      hint_(hint ? std::make_unique<SQLIndexHint>(*hint) : nullptr),
      calls_(calls) {}

void SQLRSCompnrTable::Stop(const char *message) {
  // The line reported is the same for every caller, so the message, a method name, tells them
  // apart.
  SQLRowSource::Unexpected(COMPNR_TABLE_MODULE, __LINE__, "SQLRSCompnrTable", message);
}

SQLRowSourcePtr SQLRSCompnrTable::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSCompnrTable: SQLRSSimplifyInfo (", info, ") (in-out)");
  return self;
}

SQLRowSourcePtr SQLRSCompnrTable::DoClone(SQLCloneContext *ctx) const {
  if (!SQLCloneFixes(ctx, compnr_))
    return std::make_unique<SQLRSCompnrTable>(table_, language_, compnr_, hint_.get(), calls_);
  int32_t logical = compnr_->GetInteger();
  // Both numbers stay in use: if logical 200 maps to physical 100, the fetch reads 100 while the
  // roles are asked about 200.
  int32_t physical = map_compnr(logical, find_compnr_spec(table_.c_str()));
  auto fetch = std::make_unique<SQLRSNetFetch>(table_, physical, hint_.get(), calls_);
  // The roles restrict the logical company; a failed lookup fails the copy, never reads unrestricted.
  // The table node that made the placeholder marked its statement's tree as the language's.
  int32_t language_used = 0;
  SQLRSSCSearchCondPtr restriction(sql_role_restriction(language_, table_, logical, language_used));
  if (!restriction) return fetch;
  return std::make_unique<SQLRSFilter>(std::move(fetch), std::move(restriction));
}

void SQLRSCompnrTable::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSCompnrTable(";
  t.Indent();
  t.EndLine();
  t << "name: " << table_;
  t.EndLine();
  t << "CompnrParameters: ";
  compnr_->Log();
  t.Unindent();
  t.EndLine();
  t << ")";
}

int32_t SQLRSCompnrTable::AcceptChildren(SQLVisitor &visitor) {
  visitor.Push(this);
  return 0;
}
