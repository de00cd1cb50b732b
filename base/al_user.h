// Process identity and user environment: the program path and name, the process-set text, the
// operating-system and product user, the user's settings (defaults and user file), the checks
// that decide whether the product user may work now, and the lookup of objects by name.
#pragma once
#include <cstddef>
#include <cstdint>

// Process set-up, once per process.
void al_init(const char *program_argument);
void al_no_affinity_setup();
const char *al_program_path();
const char *al_program_name();
const char *al_process_set();
const char *al_terminal_name();
const char *al_package_comb();  // the pacc value (PACKAGE_COMB overrides, 8 characters)
bool al_package_comb_given();    // PACKAGE_COMB was given in the environment

bool initOSUserName(int report);
bool initVeskUserName(int report);
bool al_init_user(int report);
const char *al_os_user();        // the operating-system user, "" when unknown
const char *al_current_user();   // the product user once known, "vesk" before
const char *al_env_user();       // VSE_USER, else USER, else null
const char *al_boot_user();      // IPC_BOOT_USER, else the operating-system user

char al_user_type();             // usertype, 'S' by default
char al_user_language();         // language, '2' by default
int al_user_compnr();            // compnr (VSE_COMPNR overrides)

// The text of a setting of the user environment by its resource name: "timezone" (environment
// VESKTZ, default "Europe/Amsterdam"), "radixchar" (","), "thousep" ("."), "overflow_ch" ("!"),
// "1st_dow" ("1"); null for other names. The defaults answer until the user environment
// installs its own when it registers its resources.
extern const char *(*al_user_setting)(const char *name);
const char *al_user_setting_default(const char *name);

int al_set_tool_mode();
int al_set_tool_mode2();
int al_tool_mode();              // 0, 1 or 2
// In tool mode the user environment's text for "DS_AS", "VSE_USER", "LOCALE" or "RightToLeft".
const char *al_tool_env_text(const char *name);

// Results of al_user_env_init and al_read_user_file.
enum : int {
  AL_USER_OK = 0,
  AL_USER_ERROR = 1,
  AL_USER_TERMINAL = 2,     // the terminal is not authorised
  AL_USER_HOURS = 3,        // outside working hours
  AL_USER_NOT_VALID = 4,    // not a valid product user
};
// Mode bits of al_user_env_init.
enum : int {
  AL_UENV_PUT_USER = 1,     // USER=<product user> into the environment
  AL_UENV_FILE_ONLY = 2,    // return right after the user-file checks
  AL_UENV_DATA_LANGS = 4,   // read the data languages
};
int al_user_env_init(int mode);
int al_read_user_file();
void al_load_defaults();
int al_company_allowed(int company);
void al_set_text_language(int language);
int al_putenv(const char *text);  // one "NAME=value" entry
void al_print_user_resources();
int al_find_object(const char *object, char *result, size_t size);
const char *al_find_object(const char *object);  // into a 512-byte result
int _find_object(const char *logical_name, char *result, size_t size);

// The user's settings, the variables of the user-environment resource set.
struct AlUserEnv {
  char ghoststart, ghostend;
  char *unixuser;
  char usertype;
  char exec_perms;
  char startmenu[17];
  int16_t compnr;
  char company[31];
  char language;
  char datalang[4];
  char dateformat[7];
  char datesep, timesep, thousep, radixchar;
  int16_t starttime, endtime;
  int16_t termauth;
  unsigned char compauth[125];  // one bit per company number 0 to 999
  unsigned char history;
  char passwd[33];
  int16_t lockdelay;
  char first_dow;
  char pacc[9];
  char shell[21];
  int32_t domaincheck;
  char overflow_ch, hide_ch, noref_ch, input_ch;
  int32_t timer;
  unsigned char max_main;
  char locale[15];
  int16_t n_vrc_path;
  char **vrc_path;  // n_vrc_path entries, unused ones null
  int32_t bidi, print_delay, all_dev;
  char *appl_server;
  char std_program[17];
  char *startprogram, *startprogram_gui, *startprogram_inet;
  char *system_shell;
  char timeam[16], timepm[16];
  char timezone[51];
  int32_t sens_labeling_enabled;
  char *sens_non_sens_printing_device;
  char *hostname;
  char *log_mailcmd, *log_errorhook;
  int32_t use_extra_logging, log_size;
  char *stp_win_def, *def_textg, *def_textf;
  int32_t text_auth;
  char *roles;
  int32_t stp_old_options;
  char *stp_session_code;
  int32_t enable_all_logs, compress_iobuf_size;
  char *toolbar1, *toolbar2;
  int32_t unicode_l2d, hide_format_errors, no_ipc_msg_window, high_ascii_tolerance, shm_compat_mode;
  // Derived from dateformat and datesep (al_build_date_formats).
  char dateformat_long[13], dateformat_sep[9], dateformat_long_sep[15];
  char terminal[10];  // the terminal name in the user settings
};
AlUserEnv &al_user_env();
