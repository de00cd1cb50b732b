// The SQLite driver as a library loaded into the shell's process: the shell hands over its
// channel functions (IpcDirSetCombo) and shared memory (AlShmSetCombo), calls driver_init once
// and driver_main_loop after each request it wrote, which serves exactly that request.
#include "driver/dbms.h"
#include "driver/sqlite/sqlite_layer.h"

extern "C" {

__attribute__((visibility("default"))) void driver_init(intptr_t, intptr_t, intptr_t, intptr_t) {
  dbms_operations *server = dbs_server_record();
  server->program_name = "ntvdriver_sqlite";
  sqlite_layer_install(server);
  dbms_install_sql_road();
  static char name[] = "ntvdriver_sqlite";
  static char *argv[] = {name, nullptr};
  init_server(0, argv, 0);
}

__attribute__((visibility("default"))) void driver_main_loop() { dbs_handle_next_request(); }

// The version items the shell compares with its own before it uses the library.
__attribute__((visibility("default"))) const char *get_version(int item) {
  return dbms_version_item(item);
}

}  // extern "C"

// The shell may unload the library and load it again later (a logoff, then a new logon): what the
// driver lent to tables the library does not own (the resource sets, the configuration hook) is
// given back first, so that nothing there points into the unloaded code.
__attribute__((destructor)) static void driver_unload() {
  dbms_driver_unload();
}
