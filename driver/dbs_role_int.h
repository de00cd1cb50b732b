// What the files of the driver's roles share: the memory that holds the permission entries and
// conditions of the roles of the last PERMISSION request (one memory group, emptied when the next
// request comes).
#pragma once
#include <cstddef>

// Zero-filled memory of the role data, or null when memory runs out.
void *dbs_role_alloc(size_t size);
char *dbs_role_strdup(const char *text);
