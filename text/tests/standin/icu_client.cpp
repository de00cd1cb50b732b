// A library that a program exporting the ICU functions loads: it calls them by their exported
// names, which only the program defines.
#include "text/tss_icu.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) int icu_client_check() {
  UChar upper[4];
  const UChar sharp_s[] = {0xDF};
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = u_strToUpper_3_2(upper, 4, sharp_s, 1, "", &error);
  return u_charType_3_2(0x4E00) == U_OTHER_LETTER && n == 2 && upper[0] == 'S' &&
         std::strcmp(u_errorName_3_2(U_BUFFER_OVERFLOW_ERROR), "U_BUFFER_OVERFLOW_ERROR") == 0;
}
