// What the window, graphic, menu and object built-ins keep per 4GL process beyond its record:
// the counter of its graphic-part ids, its bar menu, the immediate retries of a cascade-menu
// query and its argument lists. Made on first use, forgotten when the process ends.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

struct DsArglist;

struct DsProcUi {
  int32_t next_part = 1;        // the next graphic-part id (the first is 1)
  int32_t bar_menu = 0;         // set when a bar menu is created
  int32_t cascade_retries = 0;  // get.cascade.menu's retries without giving up the slice
  int32_t next_arglist = 1;
  std::map<int32_t, std::shared_ptr<DsArglist>> arglists;
};

// The record of the display-server process (0: the current process).
DsProcUi &ds_proc_ui(int32_t pid = 0);
// The next graphic-part id of the current process.
int32_t ds_alloc_part_id();
// Registers the release of the records at the end of a process (from ui_install_services).
void ds_proc_ui_install();
