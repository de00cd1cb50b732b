// The engine's new-handler, its installation and the allocation points a test can make fail.
#include "sql/core/sql_memory.h"

#include <new>

#include "base/al_log.h"
#include "base/services.h"

namespace {

std::new_handler previous_handler = nullptr;
bool installed = false;
int fail_countdown = 0;

void Handler() { SQLOutOfMemory(); }

}  // namespace

void SQLOutOfMemory() {
  vdb_errno = 501;
  Log_mesg("Statement\\SQLStatement", 45, "Memory", 0, "Out of memory!");
  throw std::bad_alloc();
}

void SQLNewHandlerInstall() {
  if (installed) return;
  previous_handler = std::set_new_handler(Handler);
  installed = true;
}

void SQLNewHandlerRestore() {
  if (!installed) return;
  std::set_new_handler(previous_handler);
  installed = false;
}

void SQLAllocationPoint() {
  if (fail_countdown > 0 && --fail_countdown == 0) SQLOutOfMemory();
}

void SQLFailAllocationForTest(int nth) { fail_countdown = nth; }
