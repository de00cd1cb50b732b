// The setup framework that every setup program links: its main program and action dispatch, the
// XML action file, the API through which a program's hooks talk to the installer (option sets,
// parameters, messages, private attributes) and the writers of the driver files. A program gives
// its database word and its ten hooks in a DbadmProgram and calls dbadmMain. Functions answer 0
// for success and non-zero for failure; traces go to standard output.
#pragma once
#include <cstdint>

// ---- The program -------------------------------------------------------------------------------

// A hook answers 0 for success. The option set id is the active option set's ID attribute.
struct DbadmProgram {
  const char *directory;  // the database word of lib/<directory> ("msql", "informix", ...)
  const char *prefix;     // the prefix of its files ("msql", "inf", ...)
  int (*dbadmImplInitialize)();
  int (*dbadmImplDiscovery)(const char *environment);  // null when none was given
  int (*dbadmImplValidateConnect)(int option_set);
  int (*dbadmImplValidateConf)(int option_set);
  int (*dbadmImplValidateInput)(int option_set);
  int (*dbadmImplGenerateStorage)();
  int (*dbadmImplDatabaseAdd)();
  int (*dbadmImplDatabaseRemove)();
  int (*dbadmImplDatabaseLoadStart)();
  int (*dbadmImplDatabaseLoadComplete)();
};

// The setup program: command line "-C|-x <file> [<environment name>]" or -V. Returns the exit
// code (exit codes 14 and 15 end the process from inside the API).
int dbadmMain(int argc, char **argv, const DbadmProgram &program);

// ---- Root attributes ---------------------------------------------------------------------------

inline constexpr int DBADM_VALUE_SIZE = 1025;  // every value buffer holds this many bytes

int dbadmAttributeGet(const char *name, char *value);
int dbadmAttributeSet(const char *name, const char *value);
int dbadmMultibyteInstall();
int dbadmRdbmsPutValue(const char *text);
int dbadmDriverStringPutValue(const char *text);
int dbadmStorageFilePutValue(const char *file);
int dbadmDatabaseExists(int flag);
int dbadmDatabaseValidateConf(int flag);

// ---- Option sets and help ids --------------------------------------------------------------------

inline constexpr int DBADM_ALL_OPTION_SETS = 1;  // the id that addresses every option set
inline constexpr int DBADM_OS_LOCAL = 10;        // "ttvsi.dba.local"
inline constexpr int DBADM_OS_REMOTE = 11;       // "ttvsi.dba.remote"

int dbadmOptionSetCreate(int id, const char *name);
// Kinds 0 OPTION_SET_HELP_ID (on the root when the target is 1) ... 7 PARAM_FILE_HELP_ID.
int dbadmHelpIdPutValue(int target, int help_id, int kind);

// ---- Authentication parameters ---------------------------------------------------------------------

// Types 1 CURRENT_USER, 2 GROUP, 4 DBA, others OTHER. The password is stored scrambled.
int dbadmAuthParamAdd(const char *name, const char *value, int type, const char *password, int changeable,
                      int needed_for_uninstall);
// Copies VALUE; the decoded password into `password` and the stored form into `stored` when given.
int dbadmAuthParamGet(const char *name, char *value, char *password, char *stored);
int dbadmSetAuthParamValid(const char *name);

// ---- Connect parameters ---------------------------------------------------------------------------

// Kinds 2 plain, 5 with choices (a list ending at a null or empty entry).
int _dbadmConnectParamAdd(const char *name, int option_set, const char *value, int kind,
                          const char *const *choices);
int dbadmConnectParamAdd(const char *name, int option_set, const char *value);
int dbadmConnectParamGet(const char *name, char *value);
int dbadmSetConnectParamValid(const char *name);

// ---- Configuration parameters --------------------------------------------------------------------

// Kinds 0 YENO, 1 CHAR, 2 INT, 3 UINT, 4 DROPDOWN, 5 DROPDOWNLIST; for 4 and 5 `minimum` is the
// list of choices (a const char *const *).
int _dbadmConfigParamAdd(const char *name, int option_set, const char *current, const char *deflt,
                         const void *minimum, const char *maximum, int advanced, int kind);
// Types 1 YENO ... 6 DROPDOWNLIST.
int dbadmConfigParamAdd(const char *name, int option_set, const char *current, const char *deflt,
                        const char *minimum, const char *maximum, int advanced, int type);
int dbadmConfigParamAddDropdown(const char *name, int option_set, const char *current, const char *deflt,
                                const char *const *choices, int advanced);
int dbadmConfigParamAddDropdownList(const char *name, int option_set, const char *current, const char *deflt,
                                    const char *const *choices, int advanced);
int dbadmConfigParamGet(const char *name, char *value, char *current, char *deflt, char *minimum,
                        char *maximum);
int dbadmSetConfigParamValid(const char *name);

// ---- Storage parameters --------------------------------------------------------------------------------

int dbadmStorageParamAdd(const char *name, int option_set, const char *default_file, int default_size,
                         int minimum_size, int maximum_size, int maximum_names, const char *raw_device);
int dbadmStorageParamPut(const char *name, int option_set, const char *file, int size, int is_protected);
int dbadmStorageParamClear(int option_set, const char *name, int is_protected);
// Index 0 is the first FILEINFO; `raw_device` holds at least 17 bytes.
int dbadmStorageParamGet(const char *name, int index, char *value, int *size, int *is_protected,
                         char *raw_device);
// Position 1 is the first FILEINFO.
int dbadmSetStorageParamValid(int position, const char *name);

// Kinds 0 connect, 1 configuration, 2 authentication, 3 storage (with the position).
int dbadmValidationFailed(int kind, const char *name, int position);

// ---- Messages and private attributes ------------------------------------------------------------------

int dbadmMessagePut(const char *code, const char *text, int severity);
int dbadmMessageNumber(int number);  // code "1300", the number as the message, severity 3
int dbadmMessageLog(const char *text, int severity);

int dbadmPrivateAttributePut(const char *name, const char *value);
int dbadmPrivateAttributeGet(const char *name, char *value);
int dbadmPrivateAttributeDelete(const char *name);

// ---- Driver files
// ------------------------------------------------------------------------------------------

// The resource table written as lib/defaults/db_resource: 499 entries in slot order.
inline constexpr int DBADM_RESOURCE_SLOTS = 499;
void dbadmResourceTableInit();
// The slot of a used entry (0 ... 498), or -1.
int dbadmResourceFind(const char *name);
int dbadmResourcePut(const char *value, const char *name);
int dbadmResourceValueGet(const char *name, char *value);
int dbadmResourceValueTake(const char *name, char *value);
int dbadmWriteDbResource();
int dbadmWriteDbResourceJvdb();

int dbadmLibDirEnsure(const char *directory);
int dbadmParamFileWrite(const char *value, const char *file, const char *tables);
int dbadmParamFileAppend(const char *value, const char *file, const char *tables);
int dbadmUsersFileWrite(const char *user, const char *login, const char *scrambled, const char *group);
int dbadmUsersFileAppend(const char *directory, const char *file, const char *user, const char *login,
                         const char *scrambled, const char *group);
int dbadmGroupsFileWrite(const char *group, const char *scrambled);
int dbadmGroupsFileAppend(const char *directory, const char *file, const char *group, const char *scrambled);
int dbadmStorageParamFileInit(const char *older_path, const char *path, const char *table_location,
                              const char *index_location);
// Modes 1 append the line, 2 drop the lines beginning with the key, 3 replace them by the line.
int dbadmFileLineUpdate(const char *path, int mode, const char *key, const char *line);
