/*
 * Carries one prepared statement from its tokens to execution. The constructor builds the tree and
 * fills parameters_ in the same call; Optimize then swaps the tree, Prepare readies whichever tree
 * is current, and BindParam and RequireValues reach the parameters through the table without
 * walking the tree. The new-handler functions at the end keep process-wide state, apart from any
 * statement.
 */
#include "driver/sqlagent/sql_net_agent_statement.h"

#include <new>
#include <string>

#include "base/al_log.h"
#include "driver/dbs_server.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_prepare_context.h"

SQLNetAgentStatement::SQLNetAgentStatement(int32_t options, SQLTokenString &tokens) : options_(options) {
  tree_ = SQLCreateExecTree(tokens, parameters_);
}

SQLNetAgentStatement::~SQLNetAgentStatement() { tree_.reset(); }

void SQLNetAgentStatement::Optimize() {
  SQLTrace &trace = SQLTrace::Instance();
  bool dump = (trace.Flags() & (0x2 | 0x100)) != 0;
  if (dump) {
    trace << "Execution tree before optimization:";
    trace.EndLine();
    tree_->DumpColumnDescriptors();
  }
  tree_ = tree_->Optimize(std::move(tree_));
  if (dump) {
    trace << "Execution tree after optimization:";
    trace.EndLine();
    tree_->DumpColumnDescriptors();
  }
}

void SQLNetAgentStatement::Prepare() {
  SQLPrepareContext ctx(options_);
  tree_->Prepare(ctx);
}

void SQLNetAgentStatement::BindParam(int32_t id, const SQLValueStore &value) {
  auto it = parameters_.find(id);
  if (it == parameters_.end())
    throw SQLExUnknownNetWorkToken(("Unexpected ParamId " + std::to_string(id) +
                                    " in SQLNetAgentStatement::BindParam").c_str());
  it->second->SetValue(value);
}

void SQLNetAgentStatement::RequireValues() const {
  for (const auto &[id, parameter] : parameters_) {
    const SQLValueStore &v = *parameter->GetValueStore();
    // A NULL counts as a value even without a type, so only a store that is both undefined and not
    // NULL fails.
    if (v.GetType() == SQL_UNDEFINED && !v.IsNull())
      throw SQLException("07002", 215, ("Parameter " + std::to_string(id) + " has no value").c_str());
  }
}

namespace {
std::new_handler previous_handler = nullptr;
bool handler_installed = false;
void NewHandler() { sql_net_agent_out_of_memory(); }
}  // namespace

void sql_net_agent_out_of_memory() {
  dbs_errno = 501;
  Log_mesg("NetWork\\SQLNetAgentStatement", __LINE__, "Memory", 0, "Out of memory!");
  // operator new calls its handler again whenever it returns, so throwing is what ends the
  // attempt.
  throw std::bad_alloc();
}

void sql_net_agent_new_handler_install() {
  // A second install would save NewHandler as its own predecessor, and the restore would then put
  // it back.
  if (handler_installed) return;
  previous_handler = std::set_new_handler(NewHandler);
  handler_installed = true;
}

void sql_net_agent_new_handler_restore() {
  if (!handler_installed) return;
  std::set_new_handler(previous_handler);
  handler_installed = false;
}
