// Stand-ins of ICU's two libraries for the binding tests: ICU's own prototypes (from its headers,
// whose names carry the installed version suffix "_72"), so that each is called through a slot
// of its own type. The common library (ICU_STANDIN_SHORT leaves out u_charName and u_isdigit) and
// the i18n library. u_init reports an error when ICU_STANDIN_FAIL is set. The collator's opening
// and every change of its strength are written to standard error ("open <locale>", "strength
// <n>"); the opening fails when ICU_STANDIN_NO_COLLATOR is set. Every other function answers 0.
#include <cstdio>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/unorm.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#ifdef ICU_STANDIN_I18N
U_CAPI void U_EXPORT2 ucol_setStrength(UCollator *, UCollationStrength strength) {
  std::fprintf(stderr, "strength %d\n", int(strength));
}
U_CAPI UCollator *U_EXPORT2 ucol_open(const char *locale, UErrorCode *status) {
  static int collator;
  std::fprintf(stderr, "open %s\n", locale);
  if (!std::getenv("ICU_STANDIN_NO_COLLATOR")) return reinterpret_cast<UCollator *>(&collator);
  *status = U_ILLEGAL_ARGUMENT_ERROR;
  return nullptr;
}
U_CAPI UCollationResult U_EXPORT2 ucol_strcoll(const UCollator *, const UChar *, int32_t, const UChar *, int32_t) {
  return UCOL_EQUAL;
}
U_CAPI UCollationResult U_EXPORT2 ucol_strcollIter(const UCollator *, UCharIterator *, UCharIterator *, UErrorCode *) {
  return UCOL_EQUAL;
}
U_CAPI void U_EXPORT2 ucol_setAttribute(UCollator *, UColAttribute, UColAttributeValue, UErrorCode *) {}
#else
U_CAPI void U_EXPORT2 u_init(UErrorCode *status) {
  if (std::getenv("ICU_STANDIN_FAIL")) *status = U_ILLEGAL_ARGUMENT_ERROR;
}
U_CAPI int8_t U_EXPORT2 u_charType(UChar32) { return 0; }
#ifndef ICU_STANDIN_SHORT
U_CAPI int32_t U_EXPORT2 u_charName(UChar32, UCharNameChoice, char *, int32_t, UErrorCode *) { return 0; }
U_CAPI UBool U_EXPORT2 u_isdigit(UChar32) { return 0; }
#endif
U_CAPI const char *U_EXPORT2 u_errorName(UErrorCode) { return "U_STANDIN"; }
U_CAPI int32_t U_EXPORT2 u_getIntPropertyValue(UChar32, UProperty) { return 0; }
U_CAPI uint8_t U_EXPORT2 u_getCombiningClass(UChar32) { return 0; }
U_CAPI UBool U_EXPORT2 u_hasBinaryProperty(UChar32, UProperty) { return 0; }
U_CAPI UBool U_EXPORT2 u_isWhitespace(UChar32) { return 0; }
U_CAPI int32_t U_EXPORT2 u_strToLower(UChar *, int32_t, const UChar *, int32_t, const char *, UErrorCode *) {
  return 0;
}
U_CAPI int32_t U_EXPORT2 u_strToUpper(UChar *, int32_t, const UChar *, int32_t, const char *, UErrorCode *) {
  return 0;
}
U_CAPI char *U_EXPORT2 u_strToUTF8(char *, int32_t, int32_t *, const UChar *, int32_t, UErrorCode *) {
  return nullptr;
}
U_CAPI void U_EXPORT2 uiter_setString(UCharIterator *, const UChar *, int32_t) {}
U_CAPI UChar32 U_EXPORT2 uiter_previous32(UCharIterator *) { return 0; }
U_CAPI UChar32 U_EXPORT2 uiter_current32(UCharIterator *) { return 0; }
U_CAPI UChar32 U_EXPORT2 uiter_next32(UCharIterator *) { return 0; }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
U_CAPI int32_t U_EXPORT2 unorm_normalize(const UChar *, int32_t, UNormalizationMode, int32_t, UChar *, int32_t,
                                         UErrorCode *) {
  return 0;
}
U_CAPI UNormalizationCheckResult U_EXPORT2 unorm_quickCheckWithOptions(const UChar *, int32_t, UNormalizationMode,
                                                                       int32_t, UErrorCode *) {
  return UNORM_YES;
}
#pragma GCC diagnostic pop
#endif
