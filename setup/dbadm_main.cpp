// The setup program's main: the command line, the start-up, the template run (-x) and the action
// run (-C) with its dispatch loop, the framework's action functions around the hooks and their
// implementation checks, and the write-back of the action file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_log_setup.h"
#include "base/al_mem.h"
#include "base/services.h"
#include "setup/dbadm_int.h"

namespace {

constexpr const char *kUsage = "Usage: %s -C|-x <file> [<environment name>]\n";

// The banner of the version request, on standard error.
void print_banner() {
  std::fprintf(stderr, "%s\n", port_version_item(10, "unknown"));
  std::fprintf(stderr, "Product version %s\n", port_version_item(8, "unknown"));
  std::fprintf(stderr, "Port number     %s\n", port_version_item(0, "unknown"));
}

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::exit(code);
}

// An implementation check after a hook: the message (without a newline) and exit 1.
void require(unsigned flag, const char *action, const char *call) {
  if (dbadm_state().flags & flag) return;
  std::printf("Implementation error for action '%s':\n\tNo call to %s()", action, call);
  finish(1);
}

const DbadmProgram &program() { return *dbadm_state().program; }

// ---- The action functions ------------------------------------------------------------------------

int hook(int (*fn)()) { return fn ? fn() : 1; }
int hook(int (*fn)(int), int id) { return fn ? fn(id) : 1; }

int dbadmInitialize() {
  dbadm_enter("dbadmInitialize");
  return dbadm_leave("dbadmInitialize", hook(program().dbadmImplInitialize) ? 1 : 0);
}

int dbadmDiscovery(const char *environment) {
  dbadm_enter("dbadmDiscovery");
  auto fn = program().dbadmImplDiscovery;
  if (!fn || fn(environment) != 0) return 1;
  require(DBADM_FLAG_OPTION_SET, "Discovery", "dbadmOptionSetCreate");
  require(DBADM_FLAG_HELP_ID, "Discovery", "dbadmHelpIdPutValue");
  return dbadm_leave("dbadmDiscovery", 0);
}

int dbadmValidateConnect(int id) {
  dbadm_enter("dbadmValidateConnect");
  int r = hook(program().dbadmImplValidateConnect, id);
  // The JVDB resource file is written whatever the check found.
  int w = dbadmWriteDbResourceJvdb();
  return dbadm_leave("dbadmValidateConnect", r != 0 || w != 0 ? 1 : 0);
}

int dbadmValidateConf(int id) {
  dbadm_enter("dbadmValidateConf");
  return dbadm_leave("dbadmValidateConf", hook(program().dbadmImplValidateConf, id));
}

int dbadmValidateInput(int id) {
  dbadm_enter("dbadmValidateInput");
  if (hook(program().dbadmImplValidateInput, id) != 0) return 1;
  require(DBADM_FLAG_DRIVER_STRING, "ValidateInput", "dbadmDriverStringPutValue");
  return dbadm_leave("dbadmValidateInput", 0);
}

int dbadmGenerateStorage() {
  dbadm_enter("dbadmGenerateStorage");
  if (hook(program().dbadmImplGenerateStorage) != 0) return 1;
  require(DBADM_FLAG_STORAGE_FILE, "GenerateStorage", "dbadmStorageFilePutValue");
  return dbadm_leave("dbadmGenerateStorage", 0);
}

int dbadmValidateStorage() {
  dbadm_enter("dbadmValidateStorage");
  return dbadm_leave("dbadmValidateStorage", 0);
}

int simple(const char *name, int (*fn)()) {
  dbadm_enter(name);
  return dbadm_leave(name, hook(fn) ? 1 : 0);
}

}  // namespace

int dbadm_dispatch(int action) {
  const DbadmProgram &p = program();
  int id = dbadm_state().option_set;
  switch (action) {
    case 2: std::printf("\tDispatching ValidateConnect...\n"); return dbadmValidateConnect(id);
    case 3: std::printf("\tDispatching ValidateConf...\n"); return dbadmValidateConf(id);
    case 4: {
      std::printf("\tDispatching ValidateInput...\n");
      int r = dbadmValidateInput(id);
      return r != 0 ? r : dbadmGenerateStorage();
    }
    case 5: std::printf("\tDispatching GenerateStorage...\n"); return dbadmGenerateStorage();
    case 6: std::printf("\tDispatching ValidateStorage...\n"); return dbadmValidateStorage();
    case 7:
      std::printf("\tDispatching DatabaseAdd...\n");
      return simple("dbadmDatabaseAdd", p.dbadmImplDatabaseAdd);
    case 8:
      std::printf("\tDispatching DatabaseRemove...\n");
      return simple("dbadmDatabaseRemove", p.dbadmImplDatabaseRemove);
    case 9:
      std::printf("\tDispatching DatabaseLoadStart...\n");
      return simple("dbadmDatabaseLoadStart", p.dbadmImplDatabaseLoadStart);
    case 10:
      std::printf("\tDispatching DatabaseLoadComplete...\n");
      return simple("dbadmDatabaseLoadComplete", p.dbadmImplDatabaseLoadComplete);
    default: std::printf("Fatal error: Unknown action: '%d'\n", action); return 1;
  }
}

int dbadm_dispatch_all() {
  for (int action; (action = dbadmActionGet()) != 0;) {
    int result = dbadm_dispatch(action);
    if (result != 0) return result;
  }
  return 0;
}

int dbadm_read_action_file(const char *file) {
  DbadmState &st = dbadm_state();
  char message[XML_MESSAGE_SIZE * 2] = "";
  if (!dbadm_parse(file, message)) {
    std::printf("Parsing of input file '%s' failed with error '%s'\n", file, message);
    return 10;
  }
  st.root = nullptr;
  for (XmlNode *n = st.document; n && !st.root; n = n->right) st.root = xmlFindFirst("RDBMS_INSTALLATION", n);
  if (!st.root) {
    std::printf("Fatal error: Find on node '%s' failed\n", "RDBMS_INSTALLATION");
    return 11;
  }
  std::printf("\tFound node '%s'\n", "RDBMS_INSTALLATION");
  st.active = dbadmOptionSetGetActive();
  if (!st.active) {
    std::printf("Failed to get active Option Set\n");
    return 12;
  }
  char id[9] = "";
  if (!dbadm_copy_attribute(st.active, "ID", id, sizeof id)) {
    std::printf("Failed to get active Option Set ID\n");
    return 13;
  }
  st.option_set = std::atoi(id);
  return 0;
}

namespace {

// Whether the file can be written where it is: opened for writing (created 0600 when absent),
// never emptied, since the write-back replaces it whole.
bool writable(const char *path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

int dbadmMain(int argc, char **argv, const DbadmProgram &prog) {
  DbadmState &st = dbadm_state();
  st.program = &prog;
  const char *self = argc > 0 && argv[0] ? argv[0] : "dbadm";
  // 1. The version request.
  if (argc == 2 && argv[1][0] == '-' && (argv[1][1] == 'V' || argv[1][1] == 'v')) {
    print_banner();
    return 0;
  }
  // 2. The installation.
  std::printf(">>dbadm main\n");
  if (!std::getenv("VSE")) {
    std::printf("Error: VSE not set\n");
    finish(2);
  }
  // 3. The memory group of the document and the log. The setup programs run before the
  // installation has its users, so no product user is looked for.
  st.group = al_group_create(16384, 0);
  log_set_progname(self, 3, 0, 1);
  // 4. The command line.
  const char *file = nullptr, *environment = nullptr;
  bool template_run = false;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      environment = a;
      break;
    }
    if (a[1] != 'x' && a[1] != 'C') {
      std::printf(kUsage, self);
      finish(3);
    }
    const char *name = a[2] ? a + 2 : i + 1 < argc ? argv[++i] : nullptr;
    file = name;  // none: the run ends below with the usage line
    template_run = a[1] == 'x';
  }
  if (!file) {
    std::printf(kUsage, self);
    finish(4);
  }
  // 5. The file.
  std::printf("\tOpen file\n");
  if (template_run ? !writable(file) : access(file, R_OK) != 0) {
    std::printf("Cannot open XML file: %s\n", file);
    finish(5);
  }
  // 6. The context.
  if (!dbadm_create_context()) {
    std::printf("xmlCreateContext failed\n");
    finish(9);
  }
  std::printf("\tMain processing\n");
  int result = 0;
  if (template_run) {
    dbadmXmlCreateRoot();
    if (dbadmInitialize() != 0) {
      std::printf("dbadmInitialize failed\n");
      finish(8);
    }
    result = dbadmDiscovery(environment);
  } else {
    int code = dbadm_read_action_file(file);
    if (code != 0) finish(code);
    if (dbadmInitialize() != 0) {
      std::printf("dbadmInitialize failed\n");
      finish(8);
    }
    std::printf("\tRetrieve and dispatch actions\n");
    result = dbadm_dispatch_all();
  }
  // The write-back, whatever the actions found: through a temporary file beside the old one.
  int written = dbadmXmlFlushToFile(file);
  if (written == 6) {
    std::printf("Cannot re-open XML file: %s\n", file);
    finish(6);
  }
  if (written != 0) finish(7);
  std::printf("<<dbadm main\n");
  std::fflush(stdout);
  return result;
}
