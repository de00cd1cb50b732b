// Texts of database error numbers, the 16-bit checksum of names, the process times and the names
// of executable machine types.
#include "base/al_msg.h"

#include "base/db_errors.h"
#include "base/os/os.h"
#include "base/services.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

namespace {

// Pairs numbers with texts in two constant tables, one of database errors and one of executable
// machine types, which share one linear search. The lookups built on them fall back to a
// substitute text, so their callers never get null. The name checksum and the process times stand
// alone and use neither table.
struct CodeText {
  int code;
  const char *text;
};

// Database error numbers and their texts (db_errors.inc); numbers without a text are left out.
const CodeText kDbErrors[] = {
#define DB_ERROR(code, name, text) {code, text},
#include "base/db_errors.inc"
#undef DB_ERROR
};

// The keys are the machine values of the PE header written in decimal: 332 is 0x14C and 34404 is
// 0x8664.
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
    if (rows[i].code == code && rows[i].text) return rows[i].text;
  return nullptr;
}

}  // namespace

// Numbers above 1000 skip the table and are shown less 1000, so 1005 gives "database error 5",
// while 1000 itself is still looked up. Generated texts share one static buffer, which the next
// such call overwrites.
const char *al_db_errtext_default(int32_t code) {
  static char buf[64];
  if (code == 0) return "";
  if (code > 1000) {
    std::snprintf(buf, sizeof buf, "database error %d", code - 1000);
    return buf;
  }
  if (const char *t = find_text(kDbErrors, sizeof kDbErrors / sizeof kDbErrors[0], code)) return t;
  std::snprintf(buf, sizeof buf, "vdb_errno %d", int(code));
  return buf;
}

// s1 sums the lower-cased bytes modulo 255 and s2 sums the running values of s1, so order counts:
// "ab" gives 195 and 292, hence 37 * 256 + 195 = 9667, but "ba" gives 9923.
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
  // Milliseconds since boot, suspended time included, cut to 32 bits: the result turns negative
  // after about 24.8 days.
  return int32_t(uint32_t(up.tv_sec * 1000 + up.tv_nsec / 1000000));
}

const char *al_machine_name(int machine) {
  const char *t = find_text(kMachines, sizeof kMachines / sizeof kMachines[0], machine);
  return t ? t : "BAD_IMAGE_FILE_MACHINE";
}

// The hook of services.h starts with this body; the database layer replaces it.
const char *(*al_db_errtext)(int32_t err) = al_db_errtext_default;
