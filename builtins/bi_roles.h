// Session roles: the roles named in the user's file, read at start-up from lib/roles/session,
// their permissions looked up by key from the most specific name to the most general within a
// time window of the day, the three checks (session, company, library), get.session.permission
// and the DMS/AMS overrule. load_session_roles and init_dms_overrules_ams are declared in
// builtins/builtins_seam.h.
#pragma once
#include <cstdint>
#include <string>

// The permission key of a name at a level 1 to 8 (session keys with the company, library keys
// without); another level is logged as "Wrong level ('%d') specified" and the name is given back.
std::string convert_name_for_level(const char *name, int company, int level, bool library);

// The checks. A super user (usertype "S") and the overrule pass every one.
int32_t permission_for_session(const char *code);  // the first role's non-zero bits, else 0
bool allowed_to_start_session_in_company(const char *code, int32_t company);
int lib_permission(const char *name);               // 1 when a role allows the library
int lib_permission_refused(const char *name);       // the check of a process's first object
int32_t get_session_permission(const char *code);   // the OR of every role's bits, 31 at most

// The overrule: its state, and the request of ams.control, honoured only when the user's roles
// allow the library of otgbrg9299 (else logged and ignored); the state after the request.
int dms_overrules_ams();
int ams_control_overrule(int value);

// Installs get.session.permission (from builtins_install_services).
void bi_roles_install();

// Frees the session roles and forgets the overrule, as in a new shell (tests).
void session_roles_reset_for_test();
