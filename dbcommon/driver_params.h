// The storage option words of a table for the driver: per table code and company number, the word
// of the table ("T") and of each of its indexes ("I%d"), as the driver parameter file that the
// setup programs write gives them (dbcommon/qdb_info.h). A source can be installed in its place.
#pragma once
#include <cstdint>

// Sets *word to the parameter `name` ("T", "I1", ...) of the table in the company when it is
// given, else leaves *word as it is. 1 when given, 0 when not (also when the file cannot be read
// or a line is malformed, which the reader has reported).
int qdb_read_driver_params(const char *table, int company, const char *name, uint32_t *word);

// The source asked by qdb_read_driver_params in place of the file (null: the file); the previous one.
using qdb_driver_params_source = int (*)(const char *table, int company, const char *name, uint32_t *word);
qdb_driver_params_source qdb_set_driver_params_source(qdb_driver_params_source source);
