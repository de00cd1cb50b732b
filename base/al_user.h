// Process identity: program path and name, process-set text, operating-system and product user,
// terminal name, tool modes and the fatal-message hook.
#pragma once

void al_init(const char *program_argument);
const char *al_program_path();
const char *al_program_name();
const char *al_process_set();
const char *al_terminal_name();

bool initOSUserName(int report);
bool initVeskUserName(int report);
bool al_init_user(int report);
const char *al_os_user();        // the operating-system user, "" when unknown
const char *al_current_user();   // the product user once known, "vesk" before
const char *al_env_user();       // VSE_USER, else USER, else null

char al_user_type();             // user resource usertype, 'S' by default
char al_user_language();         // user resource language, '2' by default

int al_set_tool_mode();
int al_set_tool_mode2();
int al_tool_mode();              // 0, 1 or 2
