// The REFERS TO predicate.
#include "sql/vt/sql_vtsc_refers.h"

#include "sql/core/sql_trace.h"

namespace {
// Holds a REFERS TO predicate until its owner collects it: the constructor checks the unref mode,
// Dump traces the parts, and CheckRefers moves the whole node into the caller's array.
const char kModule[] = "VTSC\\SQLVTSCRefers";
constexpr const char *kUnrefModeNames[] = {"None", "Skip", "Clear", "ClearUnref", "SetUnref", "Auto"};
}  // namespace

const char *sql_unref_mode_name(int32_t mode) {
  // The mode indexes the name table directly, so the table must keep the order of the enum: 4
  // gives "SetUnref", while 6 is outside the table and is an internal error.
  if (mode < SQL_UNREF_NONE || mode > SQL_UNREF_AUTO) SQLInternalError(kModule, __LINE__, "Unexpected unref mode: %d", mode);
  return kUnrefModeNames[mode];
}

SQLVTSCRefers::SQLVTSCRefers(SQLVTSCRowValueConstrPtr from, std::unique_ptr<SQLVTSCIdentifier> to,
                             std::unique_ptr<pSQLVTSCIdentifierDelArray> path, int32_t unref_mode,
                             std::unique_ptr<SQLVTSCIdentifier> from_foreign_key)
    : from_(std::move(from)),
      from_foreign_key_(std::move(from_foreign_key)),
      path_(std::move(path)),
      to_(std::move(to)),
      unref_mode_(unref_mode) {
  // Called only for its range check; the name is dropped. A bad mode thus shows up at
  // construction, not first in a trace.
  sql_unref_mode_name(unref_mode_);
}

void SQLVTSCRefers::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "Refers(";
  t.EndLine();
  t.Indent();
  t << "from: ";
  // The row is null once TakeFrom has moved it out, so a later dump leaves it blank.
  if (from_) from_->Dump();
  if (from_foreign_key_) {
    t.EndLine();
    t << "fromForeignKey: ";
    from_foreign_key_->Dump();
  }
  t.EndLine();
  t << "to: ";
  to_->Dump();
  if (path_) {
    t.EndLine();
    t << "path: ";
    for (int32_t i = 0; i < path_->Count(); ++i) {
      if (i) t << ", ";
      t << path_->At(i)->Text();
    }
  }
  t.EndLine();
  t << "unrefMode: " << sql_unref_mode_name(unref_mode_);
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

SQLVTSCSearchCondPtr SQLVTSCRefers::CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) {
  array.push_back(std::move(self));
  // Null tells the caller that no condition is left here; the node itself lives on in the array.
  return nullptr;
}
