// The process table of the shell server: a fixed array of rows, one per started child whose
// end has not been seen, taken before a start and freed on failure or at the child's end.
#include <cstring>

#include "cmdhost/cmdhost.h"

namespace {
ShellProcessSlot table[SH_MAX_PROCESSES];
}  // namespace

ShellProcessSlot *cmdhost_process_table() { return table; }

ShellProcessSlot *cmdhost_alloc_process_slot() {
  for (auto &row : table) {
    if (row.inUse == 0) {
      std::memset(&row, 0, sizeof row);
      row.inUse = 1;
      return &row;
    }
  }
  return nullptr;
}

ShellProcessSlot *cmdhost_find_process_slot(int32_t handle) {
  for (auto &row : table)
    if (row.inUse && row.handle == handle) return &row;
  return nullptr;
}

void cmdhost_free_process_slot(ShellProcessSlot *row) { row->inUse = 0; }

void cmdhost_dump_process_table() {
  if (!cmdhost_debug) return;
  cmdhost_log("* process table:");
  for (int i = 0; i < SH_MAX_PROCESSES; ++i)
    if (table[i].inUse) cmdhost_log("   %2d: %6d %6d %d", i, table[i].clientId, table[i].handle, table[i].blocking);
}
