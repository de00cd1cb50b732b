// The seam structures of vm/vm_seams.h, saved by a test's set-up and put back by its tear-down.
#pragma once
#include "vm/vm_seams.h"

namespace vm_test {

struct SavedSeams {
  VmUi ui = vm_ui;
  VmDbc dbc = vm_dbc;
  VmSql sql = vm_sql;
  VmDebugger debugger = vm_debugger;
  VmBuiltins builtins = vm_builtins;
  VmText text = vm_text;
  void save() { *this = SavedSeams{}; }
  void restore() const {
    vm_ui = ui;
    vm_dbc = dbc;
    vm_sql = sql;
    vm_debugger = debugger;
    vm_builtins = builtins;
    vm_text = text;
  }
};

}  // namespace vm_test
