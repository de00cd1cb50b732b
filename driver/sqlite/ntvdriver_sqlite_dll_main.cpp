// The SQLite driver as a library loaded into the shell's process: the shell hands over its
// channel functions (IpcDirSetCombo) and shared memory (AlShmSetCombo), calls driver_init once
// and driver_main_loop after each request it wrote, which serves exactly that request.
#include "base/services.h"
#include "driver/dbs_dbcall_trace.h"
#include "driver/dbs_main.h"
#include "driver/dbs_resources.h"
#include "driver/sqlite/sqlite_layer.h"

extern "C" {

__attribute__((visibility("default"))) void driver_init(intptr_t, intptr_t, intptr_t, intptr_t) {
  dbms_operations *server = dbs_server_record();
  server->program_name = "ntvdriver_sqlite";
  sqlite_layer_install(server);
  static char name[] = "ntvdriver_sqlite";
  static char *argv[] = {name, nullptr};
  init_server(0, argv, 0);
}

__attribute__((visibility("default"))) void driver_main_loop() { dbs_handle_next_request(); }

// The version items the shell compares with its own before it uses the library.
__attribute__((visibility("default"))) const char *get_version(int item) {
  return port_version_item ? port_version_item(item, "unknown") : "unknown";
}

}  // extern "C"

// The shell may unload the library and load it again later (a logoff, then a new logon): what the
// driver lent to tables the library does not own (the resource sets, the configuration hook) is
// given back first, so that nothing there points into the unloaded code.
__attribute__((destructor)) static void driver_unload() {
  dbs_dbcall_trace_release_hooks();
  dbs_release_resources();
}
