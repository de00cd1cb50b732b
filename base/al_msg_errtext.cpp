// Texts of database error numbers, the 16-bit checksum of names, the process times and the names
// of executable machine types.
#include "base/al_msg.h"

#include "base/os/os.h"
#include "base/services.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

namespace {

struct CodeText {
  int code;
  const char *text;
};

// Database error numbers; the first row with a code wins. The E_ rows mark the ranges of
// reference errors (600-649) and fatal errors (850-899).
const CodeText kDbErrors[] = {
    {100, "Duplicate value"}, {101, "Table is not open"}, {102, "Illegal argument"},
    {103, "Illegal key description"}, {106, "Table is not exclusively locked"}, {107, "Record is locked"},
    {108, "Key already exists"}, {110, "End of file reached"}, {111, "No record found"},
    {112, "No current record"}, {113, "Table is locked"}, {201, "Record changed after delayed lock"},
    {202, "Database is locked"}, {203, "Action not allowed within transaction"}, {204, "Transaction is read only"},
    {205, "Out of range"}, {206, "Record is not locked"}, {207, "Error of audit trailer"},
    {208, "Permission denied"}, {209, "Error on mirroring databases"}, {210, "Record is locked in mirrored database"},
    {213, "Transaction is started but not updated"}, {214, "Unallowed operation for mapping company numbers"},
    {215, "Illegal state"}, {251, "The audit server setup is not correct"}, {252, "An audit file is corrupt"},
    {253, "Audit file is locked by another user"}, {254, "Commit transaction has failed in the audit server"},
    {301, "Query not correct"}, {302, "SQL syntax not correct"}, {303, "Reference in query not found"},
    {304, "General SQL error"}, {305, "Wrong row returned"}, {401, "A configuration file is corrupt"},
    {402, "Configuration error detected"}, {306, "SQL: Division by zero"}, {307, "SQL: String truncation"},
    {308, "SQL: Index outside dimensions of array"}, {309, "SQL: Substring error"}, {317, "SQL: Trim error"},
    {310, "SQL: Cardinality violation"}, {311, "SQL: File IO error"}, {312, "SQL: Invalid parameter type"},
    {313, "Query time out error"}, {315, "String data, length mismatch"}, {316, "Bound RAW value of zero length"},
    {319, "SQL: Invalid escape character"}, {325, "SQL: Invalid escape sequence"}, {501, "Memory error"},
    {502, "Already logged on"}, {503, "Illegal address"}, {504, "Undefined column"},
    {505, "No server specified in tabledef or server cannot be started"}, {506, "Table does not exist"},
    {507, "Table already exists"}, {508, "Not logged on to a database"},
    {509, "Bad memory cursor; bad table pointer specified"}, {510, "Database not on"},
    {511, "Version of client versus server not correct"}, {512, "Corrupted data dictionary"},
    {217, "Role file corrupt"}, {513, "Data dictionary not found"}, {514, "Security error; probably no permission"},
    {525, "No resource available"}, {516, "Error during making/filling rollback segments; probably disk full"},
    {517, "General error for delayed locking"}, {518, "Invalid session code specified"},
    {519, "No company number specified or illegal company number"}, {520, "Error during buffered updates"},
    {521, "Shared memory not loaded"}, {522, "Database driver lost connection to the database"},
    {523, "Database full, please contact your system administrator"},
    {540, "Database logon denied, please contact your system administrator"}, {600, "E_VDB_REFERENCE_START"},
    {600, "General reference error"}, {601, "Reference table is locked"}, {602, "Reference is not defined"},
    {604, "Cannot update reference"}, {605, "Cannot delete record, because reference exists"},
    {606, "Reference does not exist"}, {607, "Reference table not found"}, {608, "No reference counter present"},
    {609, "Error when updating reference counter"}, {649, "E_VDB_REFERENCE_END"}, {700, "Error when setting locale"},
    {850, "E_VDB_FATAL_START"}, {850, "Current transaction is aborted"}, {899, "E_VDB_FATAL_END"},
};

const CodeText kMachines[] = {
    {0, "IMAGE_FILE_MACHINE_UNKNOWN"}, {332, "IMAGE_FILE_MACHINE_I386"}, {354, "IMAGE_FILE_MACHINE_R3000"},
    {358, "IMAGE_FILE_MACHINE_R4000"}, {360, "IMAGE_FILE_MACHINE_R10000"}, {361, "IMAGE_FILE_MACHINE_WCEMIPSV2"},
    {388, "IMAGE_FILE_MACHINE_ALPHA"}, {418, "IMAGE_FILE_MACHINE_SH3"}, {419, "IMAGE_FILE_MACHINE_SH3DSP"},
    {420, "IMAGE_FILE_MACHINE_SH3E"}, {422, "IMAGE_FILE_MACHINE_SH4"}, {424, "IMAGE_FILE_MACHINE_SH5"},
    {448, "IMAGE_FILE_MACHINE_ARM"}, {450, "IMAGE_FILE_MACHINE_THUMB"}, {467, "IMAGE_FILE_MACHINE_AM33"},
    {496, "IMAGE_FILE_MACHINE_POWERPC"}, {497, "IMAGE_FILE_MACHINE_POWERPCFP"}, {512, "IMAGE_FILE_MACHINE_IA64"},
    {614, "IMAGE_FILE_MACHINE_MIPS16"}, {644, "IMAGE_FILE_MACHINE_ALPHA64"}, {870, "IMAGE_FILE_MACHINE_MIPSFPU"},
    {1126, "IMAGE_FILE_MACHINE_MIPSFPU16"}, {1312, "IMAGE_FILE_MACHINE_TRICORE"}, {3311, "IMAGE_FILE_MACHINE_CEF"},
    {3772, "IMAGE_FILE_MACHINE_EBC"}, {34404, "IMAGE_FILE_MACHINE_AMD64"}, {36929, "IMAGE_FILE_MACHINE_M32R"},
    {49390, "IMAGE_FILE_MACHINE_CEE"},
};

const char *find_text(const CodeText *rows, size_t n, int code) {
  for (size_t i = 0; i < n; i++)
    if (rows[i].code == code) return rows[i].text;
  return nullptr;
}

}  // namespace

const char *al_db_errtext_default(int32_t code) {
  static char buf[64];
  if (code == 0) return "";
  if (code > 1000) {
    std::snprintf(buf, sizeof buf, "database error %d", code - 1000);
    return buf;
  }
  if (const char *t = find_text(kDbErrors, sizeof kDbErrors / sizeof kDbErrors[0], code)) return t;
  std::snprintf(buf, sizeof buf, "vdb_errno %d", vdb_errno);
  return buf;
}

int al_name_key(const char *text) {
  unsigned s1 = 0, s2 = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    s1 += unsigned(std::tolower(*p));
    while (s1 >= 255) s1 -= 255;
    s2 += s1;
  }
  return int((s2 % 255) * 256 + s1);
}

int32_t al_process_times(int32_t out[4]) {
  struct rusage ru;
  struct timespec up;
  if (getrusage(RUSAGE_SELF, &ru) != 0 || clock_gettime(CLOCK_BOOTTIME, &up) != 0) return -1;
  out[0] = int32_t(ru.ru_utime.tv_sec * 1000 + ru.ru_utime.tv_usec / 1000);
  out[1] = int32_t(ru.ru_stime.tv_sec * 1000 + ru.ru_stime.tv_usec / 1000);
  out[2] = out[3] = 0;
  return int32_t(uint32_t(up.tv_sec * 1000 + up.tv_nsec / 1000000));
}

const char *al_machine_name(int machine) {
  const char *t = find_text(kMachines, sizeof kMachines / sizeof kMachines[0], machine);
  return t ? t : "BAD_IMAGE_FILE_MACHINE";
}

// The hook of services.h starts with this body; the database layer replaces it.
const char *(*al_db_errtext)(int32_t err) = al_db_errtext_default;
