// Stand-ins of ICU's two libraries for the binding tests, with the version suffix "_72": the
// common library (ICU_STANDIN_SHORT leaves out u_charName and u_isdigit) and the i18n library.
// u_init reports an error when ICU_STANDIN_FAIL is set. The collator's opening and every change
// of its strength are written to standard error ("open <locale>", "strength <n>"); the opening
// fails when ICU_STANDIN_NO_COLLATOR is set. Every other name answers 0.
#include <cstdio>
#include <cstdlib>

#define STANDIN(name)                                                                  \
  extern "C" __attribute__((visibility("default"))) long standin_##name() asm(#name); \
  extern "C" long standin_##name() { return 0; }

#ifdef ICU_STANDIN_I18N
extern "C" __attribute__((visibility("default"))) void standin_ucol_setStrength(void *, int) asm("ucol_setStrength_72");
extern "C" void standin_ucol_setStrength(void *, int strength) { std::fprintf(stderr, "strength %d\n", strength); }
extern "C" __attribute__((visibility("default"))) void *standin_ucol_open(const char *, int *) asm("ucol_open_72");
extern "C" void *standin_ucol_open(const char *locale, int *error) {
  static int collator;
  std::fprintf(stderr, "open %s\n", locale);
  if (!std::getenv("ICU_STANDIN_NO_COLLATOR")) return &collator;
  *error = 1;
  return nullptr;
}
STANDIN(ucol_strcoll_72)
STANDIN(ucol_strcollIter_72)
STANDIN(ucol_setAttribute_72)
#else
extern "C" __attribute__((visibility("default"))) void standin_u_init(int *error) asm("u_init_72");
extern "C" void standin_u_init(int *error) {
  if (std::getenv("ICU_STANDIN_FAIL")) *error = 1;
}
STANDIN(u_charType_72)
#ifndef ICU_STANDIN_SHORT
STANDIN(u_charName_72)
STANDIN(u_isdigit_72)
#endif
STANDIN(u_errorName_72)
STANDIN(u_getIntPropertyValue_72)
STANDIN(u_getCombiningClass_72)
STANDIN(u_hasBinaryProperty_72)
STANDIN(u_isWhitespace_72)
STANDIN(u_strToLower_72)
STANDIN(u_strToUpper_72)
STANDIN(u_strToUTF8_72)
STANDIN(uiter_setString_72)
STANDIN(uiter_previous32_72)
STANDIN(uiter_current32_72)
STANDIN(uiter_next32_72)
STANDIN(unorm_normalize_72)
STANDIN(unorm_quickCheckWithOptions_72)
#endif
