// What the database layers (driver/sqlite/, driver/postgres/) share beyond the server record:
// the read-only start among the transaction commands, the answers the framework expects of a
// layer, the report of a refusal, and a layer's own resources in the driver resource set.
#pragma once
#include <cstdint>

// The read-only start of a transaction (set_readonly), beside the commands of dbs_session.h.
inline constexpr uint32_t DBMS_TRANS_READ_ONLY = 2;

// The padding that moves `offset` to the next multiple of `alignment` (a power of two), for the
// layers' alignment slots.
inline int dbms_align_padding(int offset, int alignment) { return (alignment - offset % alignment) % alignment; }

// Answers the framework handles itself (duplicate, locked, no table, table exists): a layer
// does not write them to the error log.
bool dbms_expected_answer(int32_t code);

// Sets dbs_errno to `code`, writes the formatted text to the error log under `keyword` (a
// driver message), and returns -1.
int dbms_refuse(int32_t code, const char *keyword, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Adds a layer's text resource (a freeable copy in *variable; the environment may set it too)
// to the driver resource set, once per process, from the layer's attach-server slot: the set
// takes additions once ATT_SERVER has loaded it, so it is loaded again after the addition, for
// the resource files' value of the new resource. Nothing without a loaded set (a layer used
// outside the framework keeps the variable as it is). 0, or -1 with dbs_errno set.
int dbms_layer_resource(char **variable, const char *name);
