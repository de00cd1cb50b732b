/*
 * Keeps the records in one map by pid: operator[] makes a missing one, and a release hook erases
 * it by pid.
 */
#include "ui/ds_proc_ui.h"

#include <unordered_map>

#include "builtins/bi_process_life.h"
#include "ui/ds_requests.h"
#include "vm/vm.h"

namespace {
std::unordered_map<int32_t, DsProcUi> records;
}

DsProcUi &ds_proc_ui(int32_t pid) { return records[pid ? pid : ds_request_pid()]; }

int32_t ds_alloc_part_id() { return ds_proc_ui().next_part++; }

void ds_proc_ui_install() {
  bi_register_process_release(2, "windows", [](proc_header *p) { records.erase(p->pid); });
}
