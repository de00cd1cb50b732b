// The ICU binding of the UTF-T store mode: ICU's common and i18n libraries (Debian 12's
// libicuuc.so.72 and libicui18n.so.72) are loaded at run time through the base library's loader,
// the version suffix their names carry is probed, and 23 functions are bound. The 22 exported
// functions named "<ICU name>_3_2" (declared here, extern "C") bind ICU on first use and forward
// to the ICU function of the same name with its own parameters and result.
#pragma once

#ifndef U_SHOW_CPLUSPLUS_API
#define U_SHOW_CPLUSPLUS_API 0
#endif
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/unorm.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

// The names resolved in the common library, then in the i18n library, in table order.
#define TSS_ICU_UC_NAMES(X)                                                                          \
  X(u_init) X(u_charType) X(u_charName) X(u_errorName) X(u_getIntPropertyValue)                      \
  X(u_getCombiningClass) X(u_hasBinaryProperty) X(u_isdigit) X(u_isWhitespace) X(u_strToLower)        \
  X(u_strToUpper) X(u_strToUTF8) X(uiter_setString) X(uiter_previous32) X(uiter_current32)            \
  X(uiter_next32) X(unorm_normalize) X(unorm_quickCheckWithOptions)
#define TSS_ICU_IN_NAMES(X) \
  X(ucol_setStrength) X(ucol_open) X(ucol_strcoll) X(ucol_strcollIter) X(ucol_setAttribute)

// One slot per bound name, with ICU's prototype; null until bound. ICU marks the normalisation
// functions deprecated, but they are the ones the exported interface forwards to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct TssIcuSlots {
#define TSS_ICU_SLOT(name) decltype(&name) icu_##name;
  TSS_ICU_UC_NAMES(TSS_ICU_SLOT)
  TSS_ICU_IN_NAMES(TSS_ICU_SLOT)
#undef TSS_ICU_SLOT
};
#pragma GCC diagnostic pop
extern TssIcuSlots tss_icu;

// Binds ICU once per process; returns only on success (else logs and exits with code 1).
void initialize_icuwrappers();
int tss_icu_bound();
// The version suffix found ("_72"; empty when the names carry none).
const char *tss_icu_suffix();
// The two library files that are loaded (tests point them elsewhere before the first binding).
void tss_icu_set_libraries(const char *common, const char *i18n);
#ifdef NTV_TEST_SEAMS
// Forgets the binding: the slots null, no suffix, the default library files, so that the next
// forwarder binds again as the first of a new program does (tests of the first call). The
// loader keeps the libraries loaded; binding again finds them there.
void tss_icu_reset_for_test();
#endif

extern "C" {
int8_t u_charType_3_2(UChar32 c);
int32_t u_charName_3_2(UChar32 code, UCharNameChoice nameChoice, char *buffer, int32_t bufferLength,
                       UErrorCode *pErrorCode);
const char *u_errorName_3_2(UErrorCode code);
int32_t u_getIntPropertyValue_3_2(UChar32 c, UProperty which);
UBool u_hasBinaryProperty_3_2(UChar32 c, UProperty which);
void ucol_setStrength_3_2(UCollator *coll, UCollationStrength strength);
UCollator *ucol_open_3_2(const char *loc, UErrorCode *status);
UCollationResult ucol_strcoll_3_2(const UCollator *coll, const UChar *source, int32_t sourceLength,
                                  const UChar *target, int32_t targetLength);
UCollationResult ucol_strcollIter_3_2(const UCollator *coll, UCharIterator *sIter, UCharIterator *tIter,
                                      UErrorCode *status);
UBool u_isdigit_3_2(UChar32 c);
UBool u_isWhitespace_3_2(UChar32 c);
int32_t u_strToLower_3_2(UChar *dest, int32_t destCapacity, const UChar *src, int32_t srcLength,
                         const char *locale, UErrorCode *pErrorCode);
int32_t u_strToUpper_3_2(UChar *dest, int32_t destCapacity, const UChar *src, int32_t srcLength,
                         const char *locale, UErrorCode *pErrorCode);
char *u_strToUTF8_3_2(char *dest, int32_t destCapacity, int32_t *pDestLength, const UChar *src, int32_t srcLength,
                      UErrorCode *pErrorCode);
void uiter_setString_3_2(UCharIterator *iter, const UChar *s, int32_t length);
UChar32 uiter_previous32_3_2(UCharIterator *iter);
UChar32 uiter_current32_3_2(UCharIterator *iter);
UChar32 uiter_next32_3_2(UCharIterator *iter);
uint8_t u_getCombiningClass_3_2(UChar32 c);
int32_t unorm_normalize_3_2(const UChar *source, int32_t sourceLength, UNormalizationMode mode, int32_t options,
                            UChar *result, int32_t resultLength, UErrorCode *status);
UNormalizationCheckResult unorm_quickCheckWithOptions_3_2(const UChar *src, int32_t srcLength,
                                                          UNormalizationMode mode, int32_t options,
                                                          UErrorCode *pErrorCode);
void ucol_setAttribute_3_2(UCollator *coll, UColAttribute attr, UColAttributeValue value, UErrorCode *status);
}
