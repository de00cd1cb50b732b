// Shared state of the process-identity and user-environment files: the user texts, the tool
// flag and the check of names that become part of a file name.
#pragma once

namespace al_user_int {

extern char os_user[257];
extern char product_user[9];
extern char current_user[9];
extern int tool_mode;
extern char terminal_name[5];
// Copied from the environment by the set-up.
extern char package_comb[16];
extern bool package_comb_env;
extern char vse_compnr[16];  // longer than 3 characters, so that 1000 is seen as invalid
extern bool user_file_read;

// True when a user name can stand in a file name under the user directory: not empty, no path
// or host separators, no list separator and no ${...} reference.
bool safe_file_name(const char *name);
// Registers the user-environment set (once) and installs the user-setting hook.
void register_user_set();
// Hands the logger the log settings of the user environment.
void apply_log_settings();

}  // namespace al_user_int
