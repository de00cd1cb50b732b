// The storage option words of the database setup framework: per table code and company number,
// the word of the table ("T") and of each of its indexes ("I%d"). Until that framework keeps
// them, no parameter is set and every caller keeps its default; a source can be installed.
#pragma once
#include <cstdint>

// Sets *word to the parameter `name` ("T", "I1", ...) of the table in the company when it is
// given, else leaves *word as it is. 1 when given, 0 when not.
int qdb_read_driver_params(const char *table, int company, const char *name, uint32_t *word);

// The source asked by qdb_read_driver_params (null: none); the previous one.
using qdb_driver_params_source = int (*)(const char *table, int company, const char *name, uint32_t *word);
qdb_driver_params_source qdb_set_driver_params_source(qdb_driver_params_source source);
