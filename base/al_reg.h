// Registry and installation keys: finding the installation and its directories, values below
// the installation root key "SOFTWARE\Vesk", environment blocks built from an installation's
// Environment key, and the text helpers that go with them. The store itself is base/os/os_registry.
#pragma once
#include <cstdint>

#include "base/os/os_registry.h"

inline constexpr OsRegRoot HKEY_LOCAL_MACHINE = OsRegRoot::LOCAL_MACHINE;
inline constexpr OsRegRoot HKEY_CURRENT_USER = OsRegRoot::CURRENT_USER;

// Installation and directories.
void al_set_installed_mode();
// Installed mode with the directory taken from this module file instead of the program's.
void al_set_installed_module(const char *module_file);
const char *GetGenericVeskDirectory();
void al_set_generic_directory(const char *text);
const char *al_installation_name();
char *al_reg_find_installation(const char *directory, char name[256]);
char *al_reg_installation_root(const char *installation, char *buf, int size);
int al_windows_vesk_directory(char *buf, int size, char *err, int err_size);
int GetGenericVeskDirectoryOnRemoteHost(char *err, const char *host, char *result, int result_size, int err_size);
int al_dir_supported(int *flag);
int al_set_dir_supported(int flag);

// Values below "SOFTWARE\Vesk" + "\sub1" + "\sub2" (each subkey optional). The _inst forms use the
// current installation name as the first subkey.
int al_reg_get_value(const char *sub1, const char *sub2, const char *name, int size, char *buf);
int al_reg_get_dword(const char *sub1, const char *sub2, const char *name, void *buf4);
int al_reg_get_multi(const char *sub1, const char *sub2, const char *name, int size, char *buf, char **vec,
                     int *count);
int al_reg_set_dword(const char *sub1, const char *sub2, const char *name, uint32_t value);
int al_reg_set_string(const char *sub1, const char *sub2, const char *name, const char *text);
void al_reg_set_multi(const char *sub1, const char *sub2, const char *name, char **vec, int count);
int al_reg_delete_installation_key(const char *sub1, const char *sub2);

int al_reg_get_value_inst(const char *sub, const char *name, int size, char *buf);
int al_reg_get_dword_inst(const char *sub, const char *name, void *buf4);
int al_reg_get_multi_inst(const char *sub, const char *name, int size, char *buf, char **vec, int *count);
int al_reg_set_dword_inst(const char *sub, const char *name, uint32_t value);
int al_reg_set_string_inst(const char *sub, const char *name, const char *text);
void al_reg_set_multi_inst(const char *sub, const char *name, char **vec, int count);
int al_reg_delete_installation_key_inst(const char *sub);

// General helpers.
int al_reg_write(const char *path, OsRegRoot root, const char *name, const void *data, int size, uint32_t type);
int al_reg_set_string_at(OsRegRoot root, const char *path, const char *name, const char *text);
int al_reg_copy_tree(OsRegRoot src_root, const char *src_path, OsRegRoot dst_root, const char *dst_path);
int al_reg_delete_tree(OsRegRoot root, const char *path);

// Environment blocks: "name=value\0" entries ended by an empty entry, in freeable memory.
char *al_envblock_set(const char *value, char *block, const char *name);
void al_envblock_put(char **block, const char *name, const char *value);
const char *al_envblock_get(const char *block, const char *name);
const char *al_envblock_get_ref(char **block, const char *name);
int al_envblock_name_cmp(const char *entry, const char *name);
void al_envblock_free(char *block);
// Expands %NAME% references of a registry text (0, or -1 when something was cut).
int al_reg_expand_value(const char *text, char *out, int size, const char *installation, const char *root,
                        const char *block);
int al_reg_import_environment(const char *installation, const char *root, char **block);
char *al_envblock_for_installation(const char *installation, const char *root);

// Text helpers.
char *al_quote(char *buf, const char *text, int size);
char *al_replace_char(char *text, int new_char, int old_char);
char *al_to_slashes(char *text);
char *al_to_backslashes(char *text);
