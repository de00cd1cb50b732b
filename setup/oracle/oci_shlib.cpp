// The binding of the Oracle client library: loaded at run time by absolute path, its entry points
// resolved by name into the slots, the client release found out, the environment created and the
// server attached once for all the sessions that link it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "driver/dbs_error.h"
#include "setup/oracle/ora_layer.h"
#include "text/tss_locale.h"

// Finds the client library through the oci_library resource or ORACLE_HOME, fills the shared slots
// in oci from two name tables and keeps one server handle for the sessions that link it.
// oci_load_library must succeed before anything calls through oci, and ora_state() must hold an
// environment and an error handle before oci_link_server runs. A link count decides when
// oci_unlink_server detaches the server. A load that fails leaves the slots empty, so it can be
// tried again.
OciSlots oci;
int oci_client_version[5];
// Stays zero until the first oci_link_server reads the server's banner, so a test on the release
// tells nothing before that.
int oci_server_version[5];

namespace {

const char kSource[] = "\\ORACLE_2\\oci_shlib";

#define ROW(name, required) OciEntry{#name, reinterpret_cast<void **>(&oci.name), required}
// Rows marked false may stay null: the code here tests such a slot before using it, and
// find_client_version takes the presence of some as a sign of the release. The row with a null
// name ends the loop in resolve.
const OciEntry kOci[] = {
    ROW(OCIEnvNlsCreate, false), ROW(OCINlsEnvironmentVariableGet, false), ROW(OCITerminate, true),
    ROW(OCIEnvCreate, true), ROW(OCIHandleAlloc, true), ROW(OCIHandleFree, true), ROW(OCIServerAttach, true),
    ROW(OCIServerDetach, true), ROW(OCISessionBegin, true), ROW(OCISessionEnd, true),
    ROW(OCIStmtPrepare, true), ROW(OCIBindByName, true), ROW(OCIStmtExecute, true), ROW(OCIDefineByPos, true),
    ROW(OCIDescriptorAlloc, true), ROW(OCIDescriptorFree, true), ROW(OCIIntervalGetDaySecond, true),
    ROW(OCIIntervalSetDaySecond, true), ROW(OCIStmtFetch, true), ROW(OCITransStart, true),
    ROW(OCITransCommit, true), ROW(OCITransRollback, true), ROW(OCIErrorGet, true), ROW(OCIBreak, true),
    ROW(OCIServerVersion, true), ROW(OCIAttrGet, true), ROW(OCIAttrSet, true), ROW(vsnnum, false),
    ROW(OCIConnectionPoolCreate, false), ROW(OCIPing, false), ROW(OCIClientVersion, false),
    OciEntry{nullptr, nullptr, false},
};
const OciEntry kOci7[] = {
    ROW(ocom, true),   ROW(obreak, true), ROW(oclose, true), ROW(oexn, true),   ROW(oopen, true),
    ROW(oerhms, true), ROW(ofen, true),   ROW(obndrn, true), ROW(obndrv, true), ROW(ologof, true),
    ROW(olog, true),   ROW(oparse, true), ROW(orol, true),   ROW(ocan, true),   ROW(odefin, true),
    OciEntry{nullptr, nullptr, false},
};
#undef ROW
static_assert(sizeof kOci / sizeof kOci[0] == 32 && sizeof kOci7 / sizeof kOci7[0] == 16);

void *library = nullptr;
void *server = nullptr;  // the attached server handle
int link_count = 0;

// The directory and the file of the library to load.
void library_path(std::string *directory, std::string *file) {
  const char *own = ora_res.oci_library;
  std::string path;
  if (own && *own) {
    path = own;
  } else {
    const char *home = std::getenv("ORACLE_HOME");
    path = std::string(home ? home : "") + "/lib/libclntsh.so";
  }
  size_t slash = path.rfind('/');
  *directory = slash == std::string::npos ? "" : path.substr(0, slash);
  *file = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves one table; the first required row left null is named, else null.
const char *resolve(const OciEntry *table) {
  const char *missing = nullptr;
  // The loop goes on after a missing symbol so that the log names each of them; only the first
  // required one is returned.
  for (const OciEntry *e = table; e->name; e++) {
    // Clears an older error, so that the text read after dlsym belongs to this symbol.
    dlerror();
    *e->slot = dlsym(library, e->name);
    if (!*e->slot) {
      const char *why = dlerror();
      Log_mesg(kSource, __LINE__, "shl", 0, "Load of symbol failed '%s' (%s)\n", e->name, why ? why : "not found");
      if (e->required && !missing) missing = e->name;
    }
  }
  return missing;
}

void find_client_version() {
  int *v = oci_client_version;
  if (oci.OCIClientVersion) {
    oci.OCIClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
  } else if (oci.vsnnum) {
    // The word packs 8, 4, 8, 4 and 8 bits from the top: 0x0A200100 gives 10, 2, 0, 1, 0.
    uint32_t w = *oci.vsnnum;
    v[0] = int(w >> 24);
    v[1] = int((w >> 20) & 0xF);
    v[2] = int((w >> 12) & 0xFF);
    v[3] = int((w >> 8) & 0xF);
    v[4] = int(w & 0xFF);
  } else {
    // With no version to read, the newest entry point found decides. The tests run from new to old
    // because a later library also has the earlier calls: OCIPing means 10.1, none of the three
    // means 8.1.
    int major = 8, minor = 1;
    if (oci.OCIPing) major = 10, minor = 1;
    else if (oci.OCIEnvNlsCreate) major = 9, minor = 2;
    else if (oci.OCIConnectionPoolCreate) major = 9, minor = 0;
    v[0] = major, v[1] = minor, v[2] = v[3] = v[4] = 0;
  }
}

}  // namespace

const OciEntry *oci_entry_table() { return kOci; }
const OciEntry *oci7_entry_table() { return kOci7; }

int oci_load_library() {
  // A loaded library is kept, so later changes of oci_library or ORACLE_HOME have no effect.
  if (library) return 0;
  std::string directory, file;
  library_path(&directory, &file);
  std::string path = directory + "/" + file;
  // Only an absolute path is loaded: no search path takes part.
  void *handle = path[0] == '/' ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!handle) {
    dbs_errno = 510;
    dbs_mesg_begin("OCI error", kSource, __LINE__);
    dbs_mesg_append("\nCould not load shared Oracle library");
    dbs_mesg_append("\npath = %s", directory.c_str());
    dbs_mesg_append("\nlibrary = %s", file.c_str());
    dbs_mesg_flush(kSource, __LINE__);
    return -1;
  }
  library = handle;
  const char *missing = resolve(kOci);
  if (!missing && ora_res.use_oci7_interface) missing = resolve(kOci7);
  if (missing) {
    dbs_errno = 510;
    dbs_mesg_begin("OCI error", kSource, __LINE__);
    dbs_mesg_append("\nMissing symbols in Shared Oracle library");
    dbs_mesg_append("\npath = %s", directory.c_str());
    dbs_mesg_append(", library = %s", file.c_str());
    dbs_mesg_append("\nMissing symbol: %s", missing);
    dbs_mesg_flush(kSource, __LINE__);
    dlclose(library);
    library = nullptr;
    // The slots still point into the closed library, so all of them are emptied; with library null
    // as well, the next call starts afresh.
    oci = OciSlots{};
    return -1;
  }
  find_client_version();
  return 0;
}

int oci_get_nls_charset_id(uint16_t *id, size_t *length) {
  if (oci_load_library() != 0) return -1;
  if (oci.OCINlsEnvironmentVariableGet) return oci.OCINlsEnvironmentVariableGet(id, 2, OCI_NLS_CHARSET_ID_ITEM, 0, length);
  *id = 19999;
  *length = 2;
  return 0;
}

int oci_env_create(void **env, uint32_t mode, uint16_t charset) {
  if (oci.OCIEnvNlsCreate)
    return oci.OCIEnvNlsCreate(env, mode, nullptr, nullptr, nullptr, nullptr, 0, nullptr, charset, OCI_NCHAR_SET);
  // OCIEnvCreate has no character set argument, so charset cannot be passed on from here and store
  // mode 2 is refused.
  if (TSSstore_mode() == 2) {
    dbs_errno = 402;
    dbs_mesg_begin("Configuration", kSource, __LINE__);
    dbs_mesg_append("TssMode Unicode requires at least Oracle 9.2 client libraries\n");
    dbs_mesg_flush(kSource, __LINE__);
    return -1;
  }
  return oci.OCIEnvCreate(env, mode, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

// Takes the numbers from a line that begins with "Oracle" and holds " Release" or " Version"; the
// last such line wins, and without one the version is left as it was. "Oracle Database 10g Release
// 10.2.0.1.0 - Production" gives 10, 2, 0, 1, 0.
void oci_read_server_version(const char *text, int version[5]) {
  for (const char *line = text; line && *line;) {
    const char *end = std::strchr(line, '\n');
    std::string l(line, end ? size_t(end - line) : std::strlen(line));
    line = end ? end + 1 : nullptr;
    if (l.compare(0, 6, "Oracle") != 0) continue;
    size_t at = l.find(" Release");
    size_t skip = 8;
    if (at == std::string::npos) at = l.find(" Version"), skip = 8;
    if (at == std::string::npos) continue;
    size_t word = l.find_first_not_of(' ', at + skip);
    if (word == std::string::npos) continue;
    std::string v = l.substr(word, l.find(' ', word) - word);
    int numbers[5] = {0, 0, 0, 0, 0};
    int n = 0;
    // Fewer than five parts leave the rest at zero: "9.2" gives 9, 2, 0, 0, 0.
    for (size_t p = 0; p <= v.size() && n < 5;) {
      size_t dot = v.find('.', p);
      numbers[n++] = std::atoi(v.substr(p, dot == std::string::npos ? std::string::npos : dot - p).c_str());
      if (dot == std::string::npos) break;
      p = dot + 1;
    }
    std::memcpy(version, numbers, sizeof numbers);
  }
}

// 9.2 gives 92 and 10.2 gives 102; before the first link the answer is 0.
int oci_server_release() { return oci_server_version[0] * 10 + oci_server_version[1]; }

int oci_link_server(const char *service, void *service_context) {
  OraServerState *st = ora_state();
  bool trace = ora_tracing();
  if (trace) std::printf("\noci_link_server ( dbase = '%s' )", service && *service ? service : "default");
  // Only the first call attaches; a later one gets the same server whatever service it names.
  if (!server) {
    if (trace) std::printf(" : first time linked");
    oci_status rc = oci.OCIHandleAlloc(st->env, &server, OCI_H_SERVER, 0, nullptr);
    if (rc != OCI_OK) return rc;
    if (trace) std::printf(" : attach connection");
    rc = oci.OCIServerAttach(server, st->error, service ? service : "", int32_t(service ? std::strlen(service) : 0), 0);
    if (rc != OCI_OK) {
      // The handle is freed and forgotten so that the next call attaches from the start.
      oci.OCIHandleFree(server, OCI_H_SERVER);
      server = nullptr;
      return rc;
    }
    static char text[10240];
    text[0] = 0;
    rc = oci.OCIServerVersion(server, st->error, text, sizeof text, OCI_H_SERVER);
    if (rc != OCI_OK) return rc;
    text[sizeof text - 1] = 0;
    oci_read_server_version(text, oci_server_version);
    if (trace) {
      const int *v = oci_server_version;
      std::printf("\noracle server version = %d.%d.%d.%d.%d\n", v[0], v[1], v[2], v[3], v[4]);
    }
  }
  oci_status rc = oci.OCIAttrSet(service_context, OCI_H_SVCCTX, server, 0, OCI_A_SERVER, st->error);
  if (rc != OCI_OK) return rc;
  // Counted only once the service context has the server, so a failed call adds no link to undo.
  link_count++;
  if (trace) std::printf(" : # logon = %d : OK", link_count);
  return 0;
}

int oci_unlink_server() {
  bool trace = ora_tracing();
  if (trace) std::printf("\noci_unlink_server ( # logon = %d )", link_count);
  if (link_count > 0) link_count--;
  if (link_count == 0 && server) {
    if (trace) std::printf(" : detach connection");
    oci_status rc = oci.OCIServerDetach(server, ora_state()->error, 0);
    // A failed detach keeps the handle, so the next unlink, with the count still zero, tries it
    // again.
    if (rc != OCI_OK) {
      if (trace) std::printf(" : OCI error");
      return rc;
    }
    oci.OCIHandleFree(server, OCI_H_SERVER);
    server = nullptr;
  }
  return 0;
}

#ifdef NTV_TEST_SEAMS
// Puts the binding back to its state at process start, so that the next load reads the settings
// again.
void oci_reset_for_test() {
  if (library) dlclose(library);
  library = nullptr;
  server = nullptr;
  link_count = 0;
  oci = OciSlots{};
  std::memset(oci_client_version, 0, sizeof oci_client_version);
  std::memset(oci_server_version, 0, sizeof oci_server_version);
}
#endif
