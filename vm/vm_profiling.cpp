// The profile_all selection of a new process.
#include "vm/vm_profiling.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vm/vm_process.h"
#include "vm/vm_resources.h"

namespace {
bool flush_env_set = false;  // "VDB_ALWAYS_FLUSH=1" was put in the environment in this shell
}  // namespace

void profile_flush_reset_for_test() { flush_env_set = false; }

bool profile_selected(const char *value, const char *object_name) {
  if (!value || !*value) return false;
  if (value[0] == '1' || value[0] == '2') return true;  // a value beginning with "1" or "2"
  if (!object_name) return false;
  std::string_view name(object_name), list(value);
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view part = list.substr(0, comma);
    // An empty element (",," or a trailing comma) selects nothing.
    if (!part.empty() && name.find(part) != std::string_view::npos) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void select_process_profiling(proc_header *p, const char *object_name) {
  if (p->flags & PF_NO_PROFILE) {
    p->flags &= ~PF_PROFILE;
    return;
  }
  if (!profile_selected(profile_all, object_name)) return;
  p->flags |= PF_PROFILE;
  vm_regs.vm_flags |= VM_PROFILING;
  if (!flush_env_set) {
    setenv("VDB_ALWAYS_FLUSH", "1", 1);
    flush_env_set = true;
  }
}
