// SQLNetAgentStatement: the driver's record of one statement the shell prepared: its execution
// tree, rebuilt from the Prepare packet's tokens, the table of its parameters by the shell's id,
// and the prepare options the shell sent (0, or 16 for a statement parsed in ANSI mode).
#pragma once
#include <cstdint>
#include <memory>

#include "driver/sqlagent/sql_create_rs_tree.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_value_store.h"
#include "sql/rsexpr/sql_exec_tree.h"

class SQLNetAgentStatement {
 public:
  // Rebuilds the tree from the read position of `tokens`; a failed rebuild leaves nothing behind
  // and passes its SQLException on.
  SQLNetAgentStatement(int32_t options, SQLTokenString &tokens);
  SQLNetAgentStatement(const SQLNetAgentStatement &) = delete;
  SQLNetAgentStatement &operator=(const SQLNetAgentStatement &) = delete;
  ~SQLNetAgentStatement();

  // The tree replaced by its optimized form (dumped before and after under trace bits 0x2, 0x100).
  void Optimize();
  // Prepared with a context of the prepare options.
  void Prepare();
  // The value into the parameter of that id: an id the tree has no parameter of is a bad packet
  // (QP511); a value that does not fit the parameter QP010 (native 312).
  void BindParam(int32_t id, const SQLValueStore &value);

  // Before an Exec: a parameter the shell never bound fails with 07002 (native 215) rather than
  // reach the tree's evaluation.
  void RequireValues() const;

  SQLExecTree &Tree() { return *tree_; }
  int32_t Options() const { return options_; }
  const SQLParameterTable &Parameters() const { return parameters_; }

 private:
  int32_t options_;
  SQLParameterTable parameters_;  // before the tree: its references point into the table
  std::unique_ptr<SQLExecTree> tree_;
};

// The driver's answer to a failed allocation: dbs_errno 501, "Out of memory!" to the log (keyword
// "Memory") and std::bad_alloc, which the packet loop answers with a QP501 DiagRec. The driver
// programs install it as the process's new-handler (keeping the one before, which the restore
// puts back); the in-process library leaves the shell's own in place.
[[noreturn]] void sql_net_agent_out_of_memory();
void sql_net_agent_new_handler_install();
void sql_net_agent_new_handler_restore();
