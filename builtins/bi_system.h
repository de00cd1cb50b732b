// System queries, operating-system accounts and object levels (bi_system.cpp): the texts of the
// running system, user and group checks through NSS, the administrator check (euid 0 or the group
// a resource names), password changes through PAM, the refused shell built-in, and the version
// level of a compiled object (vm_builtins.object_version, filled by builtins_install_services).
#pragma once
#include <cstddef>
#include <cstdint>

struct bi_object_levels;
struct object_in_process;

// The system texts, each into out (size bytes with the zero byte); an item that cannot be had
// leaves out unchanged.
void sysinfo_os_release(char *out, size_t size);    // the kernel's name ("Linux")
void sysinfo_host_address(char *out, size_t size);  // dotted IPv4 address of the host name
void sysinfo_platform(char *out, size_t size);      // version item 4
void sysinfo_version(char *out, size_t size);       // version item 8
void sysinfo_tolvane(char *out, size_t size);       // version item 0

// The resource naming the group whose members count as administrators (none by default).
inline constexpr const char *ADMINISTRATORS_GROUP_RESOURCE = "administrators_group";

// 1 when an account (a group) of that name exists, else 0 (also for a null or empty name, and
// for a name longer than the account functions take: 256 characters, a group's 31).
int user_exists(const char *name);
int group_exists(const char *name);
// 1 when the process runs with effective user id 0, or when the group that the resource names
// is its effective or a supplementary group; else 0.
int is_administrator();

// The PAM service of password changes.
inline constexpr const char *CHANGE_PASSWORD_SERVICE = "passwd";
// Changes the current user's password (each at most 31 characters): 0; -2 access refused; -3 the
// old password is wrong; -4 the new one is refused by the password policy; -999 any other error.
// Each failure is logged as "error %d changing password". *status is set to -1.
int change_password(const char *new_password, const char *old_password, int32_t *status);

// The version level of a loaded object and of an object record's level words.
int32_t object_version_level(const object_in_process *object);
int32_t object_version_level_of(const bi_object_levels &levels);
// The level of the object of that name, loaded for the question: -1 when it cannot be loaded.
int32_t object_version_level_by_name(const char *name);

void bi_system_install();

#ifdef NTV_TEST_SEAMS
// The directory of PAM's service files for change_password (null: the system's).
void change_password_confdir_for_test(const char *dir);
#endif
