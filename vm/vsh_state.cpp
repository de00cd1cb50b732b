// The shell's start-up state words.
#include "vm/vsh_state.h"

#include "base/al_msg.h"
#include "base/services.h"

// Holds the shell's start-up words with the values they have until start-up code changes them:
// flags zero, names empty, manual connection, user interface on.
int32_t option_flags = 0;
// A reference, not a copy: bits set through either name show in both.
uint32_t &debug_level = vsh_debug_flags;
int32_t mem_debug_flags = 0;
char log_file_name[VSH_LOG_FILE_NAME_SIZE] = "";
char log_tag[VSH_LOG_TAG_SIZE] = "";
int32_t server_type = 0;
int32_t connect_mode = VSH_CONNECT_MANUAL;
int32_t ui_session = 1;
const char *special_server = nullptr;
int32_t special_pid = 0;
int32_t install_mode = 0;
int32_t no_refs = 0;
int32_t refs_off = 0;
const char *product_word = "vesk";
int32_t trace_level = 0;
int32_t delay_seconds = 0;
int32_t server_flag = 0;
int32_t ds_unicode = 0;
int32_t window_names = 0;
int32_t no_debug = 0;
int32_t no_unicode = 0;
int32_t xml_check = 0;
int32_t lts_timing = 0;
char vse_option[256] = "";
const char *program_name = "ntvshell";
