// The shell's start-up state words and the default texts of its "mr" catalogue.
#include "vm/vsh_state.h"

#include "base/al_msg.h"
#include "base/services.h"

int32_t option_flags = 0;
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

const char *MR_START_UI = nullptr;
const char *MR_E_USER = nullptr;
const char *MR_E_TERM = nullptr;
const char *MR_E_TIME = nullptr;
const char *MR_BAD_USER = nullptr;
const char *MR_VW_NOT_ALLOWED = nullptr;
const char *MR_CONTACT_ADMIN = nullptr;
const char *MR_FLT_ECXP = nullptr;
const char *MR_FLT_IN = nullptr;
const char *MR_FLT_LINE = nullptr;

AlTextEntry vsh_mr_table[] = {
    {"MR_START_UI", &MR_START_UI,
     "Please start the user interface or enter any valid options (use -? for options)\\n"},
    {"MR_E_USER", &MR_E_USER, "Can't find user file '%s'"},
    {"MR_E_TERM", &MR_E_TERM, "No permission for this terminal"},
    {"MR_E_TIME", &MR_E_TIME, "No permission to run at this time"},
    {"MR_BAD_USER", &MR_BAD_USER, "Not authorized to run as user '%s'"},
    {"MR_VW_NOT_ALLOWED", &MR_VW_NOT_ALLOWED, "You are not allowed to start with VW."},
    {"MR_CONTACT_ADMIN", &MR_CONTACT_ADMIN, "Contact your system administrator for other ways to start Vesk."},
    {"MR_FLT_ECXP", &MR_FLT_ECXP, "float exception"},
    {"MR_FLT_IN", &MR_FLT_IN, "float exception in '%s'"},
    {"MR_FLT_LINE", &MR_FLT_LINE, "float exception in '%s' at line %d"},
    {nullptr, nullptr, nullptr},
};
