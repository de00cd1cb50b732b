// Fuzz target of the action file: the input is read as an action run reads its file (root,
// active option set, id), its ACTION queue is dispatched to hooks that use the API on it, and the
// document as the write-back would write it must read back. Files go to a scratch installation,
// whatever the input's VSE attribute names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setup/dbadm_int.h"
#include "tests/fuzz_util.h"

namespace {

int none() { return 0; }
int connect(int) {
  char v[DBADM_VALUE_SIZE], p[DBADM_VALUE_SIZE], s[DBADM_VALUE_SIZE], raw[17];
  int size = 0, prot = 0;
  dbadmConnectParamGet("Server", v);
  dbadmAuthParamGet("User", v, p, s);
  dbadmConfigParamGet("Option", v, p, s, nullptr, nullptr);
  dbadmStorageParamGet("Data", 1, v, &size, &prot, raw);
  dbadmSetStorageParamValid(2, "Data");
  dbadmValidationFailed(0, "Server", 0);
  dbadmMessageLog("checked", 3);
  return dbadmMultibyteInstall();
}
int input(int) {
  dbadmPrivateAttributePut("STEP", "input");
  return dbadmDriverStringPutValue("*:*:T");
}
int storage() {
  dbadmStorageParamPut("Data", 1, "data.dat", 10, 0);
  dbadmStorageParamClear(1, "Data", 1);
  return dbadmStorageFilePutValue("sqlite_storage_param");
}
int add() {
  char s[DBADM_VALUE_SIZE] = "";
  char v[DBADM_VALUE_SIZE];
  dbadmAuthParamGet("User", v, nullptr, s);
  dbadmUsersFileWrite("u1", "login", s, "grp");
  dbadmMessageNumber(5001);
  return dbadmParamFileWrite("group:0400:5", "sqlite_driver_param", "*:*:T");
}

const DbadmProgram kProgram = {"sqlite", "sqlite", none, nullptr, connect, connect,
                               input,    storage,  add,  none,    none,    none};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const ntv_test::ScratchVse &vse = ntv_fuzz::Installation();
  static std::string file = vse.scratch("action.xml");
  static bool ready = false;
  if (!ready) {
#ifdef CODEWEAVE_DIR
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
#endif
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    ready = true;
  }
  ntv_test::WriteFile(file, ntv_fuzz::Text(data, size));
  DbadmState &st = dbadm_state();
  st.program = &kProgram;
  st.flags = 0;
  if (!dbadm_create_context()) return 0;
  if (dbadm_read_action_file(file.c_str()) == 0) {
    dbadm_set(st.root, "VSE", vse.path().c_str());
    dbadm_dispatch_all();
    std::string text;
    if (dbadm_document_text(&text)) {
      // What the write-back writes reads back.
      ntv_test::WriteFile(file, text);
      dbadm_free_document();
      if (!dbadm_create_context()) return 0;
      char message[XML_MESSAGE_SIZE * 2];
      if (!dbadm_parse(file.c_str(), message)) std::abort();
    }
  }
  dbadm_free_document();
  return 0;
}
