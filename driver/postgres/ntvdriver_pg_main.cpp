// The PostgreSQL driver program: started by the shell, it connects back and serves its requests.
#include "driver/dbms.h"
#include "driver/postgres/pg_layer.h"

int main(int argc, char **argv) {
  dbs_prepare_process(argc, argv);
  dbms_operations *server = dbs_server_record();
  server->program_name = "ntvdriver_pg";
  pg_layer_install(server);
  dbms_install_sql_road();
  dbms_install_new_handler();
  init_server(1, argv, 1);
  dbs_serve_forever();
}
