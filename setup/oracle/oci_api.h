// The calls of the Oracle client library that orasetup makes, declared here from the way the
// native layer calls them (no client header is installed): the status and handle types, the
// handle, attribute and mode numbers, and one function type per entry point. The library is
// loaded at run time (setup/oracle/ora_layer.h, the binding); nothing links against it.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

using oci_status = int32_t;  // 0 success, 1 success with information, 100 no data, -1 error, -2 bad handle

// Handle types.
inline constexpr uint32_t OCI_H_ENV = 1, OCI_H_ERROR = 2, OCI_H_SVCCTX = 3, OCI_H_STMT = 4, OCI_H_BIND = 5,
                          OCI_H_DEFINE = 6, OCI_H_SERVER = 8, OCI_H_SESSION = 9;
// Attributes.
inline constexpr uint32_t OCI_A_SERVER = 6, OCI_A_SESSION = 7, OCI_A_ROW_COUNT = 9, OCI_A_PREFETCH_ROWS = 11,
                          OCI_A_USERNAME = 22, OCI_A_PASSWORD = 23, OCI_A_CHARSET_ID = 31,
                          OCI_A_CHARSET_FORM = 32;
// Statuses.
inline constexpr oci_status OCI_OK = 0, OCI_OK_INFO = 1, OCI_END = 100, OCI_FAILED = -1;
// Modes and further numbers of the calls.
inline constexpr uint32_t OCI_MODE_THREADED = 1, OCI_CRED_DATABASE = 1, OCI_CRED_EXTERNAL = 2,
                          OCI_LANGUAGE_NATIVE = 1, OCI_FETCH_NEXT = 2, OCI_TRANS_START_FLAGS = 256,
                          OCI_NLS_CHARSET_ID_ITEM = 93, OCI_NCHAR_SET = 1000, OCI_FORM_NCHAR = 2,
                          OCI_SELECT_STATEMENT = 1;

using OCIEnvNlsCreate_fn = oci_status (*)(void **env, uint32_t mode, void *context, void *alloc, void *realloc,
                                          void *release, size_t extra, void **extra_memory, uint16_t charset,
                                          uint16_t national_charset);
using OCINlsEnvironmentVariableGet_fn = oci_status (*)(void *value, size_t size, uint16_t item, uint16_t charset,
                                                       size_t *length);
using OCITerminate_fn = oci_status (*)(uint32_t mode);
using OCIEnvCreate_fn = oci_status (*)(void **env, uint32_t mode, void *context, void *alloc, void *realloc,
                                       void *release, size_t extra, void **extra_memory);
using OCIHandleAlloc_fn = oci_status (*)(const void *parent, void **handle, uint32_t type, size_t extra,
                                         void **extra_memory);
using OCIHandleFree_fn = oci_status (*)(void *handle, uint32_t type);
using OCIServerAttach_fn = oci_status (*)(void *server, void *error, const char *link, int32_t length,
                                          uint32_t mode);
using OCIServerDetach_fn = oci_status (*)(void *server, void *error, uint32_t mode);
using OCISessionBegin_fn = oci_status (*)(void *service, void *error, void *session, uint32_t credentials,
                                          uint32_t mode);
using OCISessionEnd_fn = oci_status (*)(void *service, void *error, void *session, uint32_t mode);
using OCIStmtPrepare_fn = oci_status (*)(void *statement, void *error, const char *text, uint32_t length,
                                         uint32_t language, uint32_t mode);
using OCIBindByName_fn = oci_status (*)(void *statement, void **bind, void *error, const char *placeholder,
                                        int32_t placeholder_length, void *value, int32_t size, uint16_t type,
                                        void *indicator, uint16_t *length, uint16_t *code, uint32_t max_elements,
                                        uint32_t *elements, uint32_t mode);
using OCIStmtExecute_fn = oci_status (*)(void *service, void *statement, void *error, uint32_t iterations,
                                         uint32_t row_offset, const void *snapshot_in, void *snapshot_out,
                                         uint32_t mode);
using OCIDefineByPos_fn = oci_status (*)(void *statement, void **define, void *error, uint32_t position,
                                         void *value, int32_t size, uint16_t type, void *indicator,
                                         uint16_t *length, uint16_t *code, uint32_t mode);
using OCIDescriptorAlloc_fn = oci_status (*)(const void *parent, void **descriptor, uint32_t type, size_t extra,
                                             void **extra_memory);
using OCIDescriptorFree_fn = oci_status (*)(void *descriptor, uint32_t type);
using OCIIntervalGetDaySecond_fn = oci_status (*)(void *handle, void *error, int32_t *day, int32_t *hour,
                                                  int32_t *minute, int32_t *second, int32_t *fraction,
                                                  const void *interval);
using OCIIntervalSetDaySecond_fn = oci_status (*)(void *handle, void *error, int32_t day, int32_t hour,
                                                  int32_t minute, int32_t second, int32_t fraction,
                                                  void *interval);
using OCIStmtFetch_fn = oci_status (*)(void *statement, void *error, uint32_t rows, uint16_t orientation,
                                       uint32_t mode);
using OCITransStart_fn = oci_status (*)(void *service, void *error, uint32_t timeout, uint32_t flags);
using OCITransCommit_fn = oci_status (*)(void *service, void *error, uint32_t flags);
using OCITransRollback_fn = oci_status (*)(void *service, void *error, uint32_t flags);
using OCIErrorGet_fn = oci_status (*)(void *handle, uint32_t record, char *sqlstate, int32_t *code, char *text,
                                      uint32_t size, uint32_t type);
using OCIBreak_fn = oci_status (*)(void *handle, void *error);
using OCIServerVersion_fn = oci_status (*)(void *handle, void *error, char *text, uint32_t size, uint8_t type);
using OCIAttrGet_fn = oci_status (*)(const void *handle, uint32_t type, void *value, uint32_t *size,
                                     uint32_t attribute, void *error);
using OCIAttrSet_fn = oci_status (*)(void *handle, uint32_t type, void *value, uint32_t size, uint32_t attribute,
                                     void *error);
using OCIClientVersion_fn = void (*)(int *major, int *minor, int *update, int *patch, int *port_update);
// vsnnum is a 32-bit word, not a call; OCIConnectionPoolCreate and OCIPing are only looked for.

}  // extern "C"
