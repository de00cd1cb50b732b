// The directory-service client over LDAP (libldap): the configured server and naming context,
// paths "LDAP://server/name,context", a table of 256 handles shared by objects, searches and
// their element lists, the conversion between attribute values and typed elements (by the
// attribute's syntax in the server's schema), and the last LDAP result code. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Result codes: 0 (or a count or index) on success.
enum : int {
  DIR_NO_MEMORY = -1,  // also: no free slot, an element list without elements to write
  DIR_BAD_HANDLE = -2,
  DIR_NOT_BOUND = -3,  // the object could not be bound, or has no path yet
  DIR_FAILED = -4,     // an LDAP operation failed (its code: dir_last_error_text)
  DIR_NO_LIST = -5,
  DIR_BAD_INDEX = -6,
  DIR_LIST_FULL = -7,
  DIR_NOT_FOUND = -8,
  DIR_WRONG_KIND = -9,
  DIR_NOT_INITIALISED = -11,
  DIR_NO_MORE_ROWS = -12,
  DIR_BUFFER_SMALL = -13,
};

// Element types: 1-6 texts (DN, case exact, case ignore, printable, numeric, object class), 7
// boolean and 8 integer (32-bit values), 9 time, 10-12 byte blocks; 0 a value kind the client
// does not carry (such as integers beyond 32 bits): no values, never written.
inline constexpr int DIR_MAX_ELEMENTS = 256;
inline constexpr int DIR_MAX_VALUES = 32;
inline constexpr int DIR_NAME_MAX = 63;

// A time value as the 16-byte system time record holds it.
struct dir_time {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};

// Set-up and end. dir_initialize reads the server ("host[:port]", resource ads_server) and the
// naming context (resource ads_naming_context, else the root DSE's default or first naming
// context): 0. dir_terminate frees every record; dir_process_end those the process made.
int dir_initialize();
void dir_terminate();
void dir_process_end(int32_t pid);
// The texts a program chooses: a server other than the configured one is refused (nothing
// changes, false); an empty server or context keeps the one in use.
bool dir_set_server(const char *server, const char *context, const char *user, const char *password);
void dir_set_pid_hook(int32_t (*current_pid)());

int dir_init_object(int32_t *object, int32_t *list);
int dir_free_object(int32_t object);
int dir_clear_object(int32_t object);
int dir_create_object(int32_t object, const char *container, const char *relative);
int dir_get_object(int32_t object, const char *name);
int dir_remove_object(const char *name);
int dir_update_object(int32_t object);
int dir_is_available();

int dir_init_search(int32_t *search, int32_t *list);
int dir_free_search(int32_t search);
int dir_execute_search(int32_t search, const char *base, const char *filter, const char *attributes, int32_t flags);
int dir_abandon_search(int32_t search);
int dir_get_row(int32_t search, int which);  // 1 first, 2 next, 3 previous

int dir_get_element_count(int32_t list);
int dir_get_element_name(int32_t list, int index, std::string *name);
int dir_get_element_type(int32_t list, int index);
int dir_get_value_count(int32_t list, int index);
int dir_add_element(int32_t list, const char *name, int type);
int dir_remove_element(int32_t list, int index);
int dir_find_element(int32_t list, const char *name);

int dir_get_value_int(int32_t list, int index, int value, int32_t *out);
int dir_set_value_int(int32_t list, int index, int value, int32_t v);
int dir_get_value_str(int32_t list, int index, int value, std::string *out);  // its length
int dir_set_value_str(int32_t list, int index, int value, const char *text);
int dir_get_value_time(int32_t list, int index, int value, dir_time *out);
int dir_set_value_time(int32_t list, int index, int value, const dir_time &t);
int dir_get_value_bytes(int32_t list, int index, int value, void *buffer, size_t size, size_t *length);
int dir_set_value_bytes(int32_t list, int index, int value, const void *bytes, size_t length);
int dir_get_named_value(int32_t list, int index, const char *name, std::string *out);
int dir_set_named_value(int32_t list, int index, const char *name, const char *value);

// The last result code and its text.
int dir_last_error_text(std::string *text);

// The parent path and relative name of a path, as removing an object splits it: the text up to
// the last '/' and the text after the first unescaped ',' behind it; the relative name between.
bool dir_split_path(const std::string &path, std::string *parent, std::string *relative);
// The path of a name, "" when the name names another server than the configured one.
std::string dir_path_of(const char *name);
// A time value of the directory's generalized ("YYYYMMDDHHMMSS[.f](Z|±hhmm)") or UTC
// ("YYMMDDHHMMSS(Z|±hhmm)") form, as it is written (the offset is not applied): false for
// anything else.
bool dir_parse_time(const char *text, size_t length, dir_time *out);
