// The prepare context's level stack, its bounds checked.
#include "sql/rsexpr/sql_prepare_context.h"

#include <string>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_row_source.h"

namespace {

[[noreturn]] void LevelFault(const std::string &what) { throw SQLException("QP000", 215, what); }

[[noreturn]] void TooDeep() {
  LevelFault("Query nested too deeply: the prepare context keeps at most 10 levels");
}

}  // namespace

// The top starts at -1, so valid tops are 0 to 9. The check comes before any change, and a refused
// push leaves the stack as it was.
void CompnrParamValues::PushLevel(std::vector<SQLValueStore *> values) {
  if (values_top_ + 1 >= kLevels) TooDeep();
  values_[size_t(++values_top_)] = std::move(values);
}

// Assigning an empty vector drops the array of pointers; the value stores themselves belong to the
// row sources and stay.
void CompnrParamValues::PopLevel() {
  if (values_top_ < 0) LevelFault("Prepare context empty at a pop");
  values_[size_t(values_top_--)] = {};
}

// Moves only the row-source top. SQLPrepareContext::PushLevel pairs it with the values push to
// keep both stacks level.
void CompnrParamValues::PushRowSource(SQLRowSource *rs) {
  if (rs_top_ + 1 >= kLevels) TooDeep();
  row_sources_[size_t(++rs_top_)] = rs;
}

void CompnrParamValues::PopRowSource() {
  if (rs_top_ < 0) LevelFault("Prepare context empty at a pop");
  row_sources_[size_t(rs_top_--)] = nullptr;
}

// Turns a relative level into an array index. With top 2, offset -1 gives 1, while offset -3 gives
// -1 and throws. An empty stack has top -1, so even offset 0 throws.
int32_t CompnrParamValues::Level(int32_t top, int32_t offset) const {
  int32_t i = top + offset;
  if (offset > 0 || i < 0 || i > top)
    LevelFault("Column reference outside the rows being prepared: level " + std::to_string(offset));
  return i;
}

SQLValueStore *CompnrParamValues::ValueStore(int32_t offset, int32_t column) const {
  const std::vector<SQLValueStore *> &row = values_[size_t(Level(values_top_, offset))];
  if (column < 0 || size_t(column) >= row.size())
    LevelFault("Column reference outside the rows being prepared: level " + std::to_string(offset) + ", column " +
               std::to_string(column));
  return row[size_t(column)];
}

SQLRowSource *CompnrParamValues::RowSource(int32_t offset) const {
  return row_sources_[size_t(Level(rs_top_, offset))];
}

int32_t CompnrParamValues::Count(int32_t offset) const {
  return int32_t(values_[size_t(Level(values_top_, offset))].size());
}

// Collects pointers, not values, so the row shows whatever the stores hold when they are read. A
// negative column count gives an empty row.
std::vector<SQLValueStore *> SQLPrepareContext::RowOf(SQLRowSource &rs) {
  int32_t n = rs.GetNumCols();
  std::vector<SQLValueStore *> row(size_t(n > 0 ? n : 0));
  for (int32_t i = 0; i < n; ++i) row[size_t(i)] = rs.GetValueStoreAddr(i);
  return row;
}
