// SQLTextTable: the driver's one statement over a company's multi-language text table
// ("tttxt010": text number ctxt, language clan, line seqe, text): the lines of one text in one
// language joined in line order, trailing blanks of the whole removed; no line reads NULL. The
// statement is built for one company at a time and attached to one session at a time; the end of
// that session's transaction detaches it. It serves the text lookup of sql_services.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/core/sql_parameter.h"
#include "sql/rsexpr/sql_row_source.h"

class SQLTextTable {
 public:
  static SQLTextTable &Instance();

  void Read(int32_t company, int32_t text, char language, int32_t session, SQLValueStore &result);
  // Closes the statement when it is attached.
  void Close();
  // The session's transaction ended or it closed: detached when it was the session's.
  void SessionEnded(int32_t session);
  // The statement dropped.
  void Reset();

  // What the tests look at: the company built for (-1 none), the session attached (0 none), the
  // number of builds and attaches so far.
  int32_t Company() const { return company_; }
  int32_t Session() const { return session_; }
  int32_t Builds() const { return builds_; }
  int32_t Attaches() const { return attaches_; }

 private:
  SQLTextTable();
  void Build(int32_t company);

  SQLParameter number_, language_;  // before the tree, which refers to them
  std::unique_ptr<SQLExecTree> tree_;
  SQLValueStore *text_ = nullptr;
  int32_t company_ = -1;
  int32_t session_ = 0;
  int32_t builds_ = 0, attaches_ = 0;
};

// Installs the driver's text lookup into sql_services (sqlagent_install calls it).
void sql_text_table_install();
