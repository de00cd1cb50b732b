// Shared-library loader: turns a component name (or the environment variable that overrides it)
// into a file "<name>.so", searches the loader's directory list for a file built for this
// processor, loads it and looks up its entry points. Failures go to the log with keyword "shl".
#pragma once
#include <cstdint>

// Loading and unloading.
void *al_sli_load(const char *env_name, const char *default_name);
void *al_sli_load_quiet(const char *env_name, const char *default_name);
int SearchAndLoad(const char *member, void **handle, const char *file_name);
int al_sli_unload(void *module);

// Entry points.
void *al_sli_symbol(void *module, const char *name);
void *al_sli_function(void *module, const char *name);
void *al_sli_version_function(void *module, const char *file_name);
// The base name that names a driver library's version function ("vdbdrv6.1.so" -> "vdbdrv").
char *al_sli_version_base(const char *file_name, char *out, int size);
// The Java start-up records the handle of the Java library; the lookup below uses it.
void al_sli_set_java_library(void *module);
void *al_sli_java_init_args();

// Search directories.
void al_sli_set_extra_path(const char *path);
void al_sli_add_path(const char *directory);
void al_sli_prepend_path(const char *directory);

// Machine types: the ELF e_machine values (EM_X86_64 = 62 on this platform).
int32_t al_sli_own_machine();
int32_t al_sli_file_machine(const char *path);
const char *al_sli_machine_name(int32_t machine);
