// The ICU text operations of the UTF-T store mode on TSS text: case and space tests, case
// conversion in place, and the normalisation of incoming text to composed form (with a
// reproduction file when it fails).
#pragma once

int ICUIsLower(const char *p);
int ICUIsUpper(const char *p);
int ICUIsSpace(const char *p);
int ICUTssStringConvertCase(char *text, int n, int upper);
int TssUniNormalize(char *text, int length, int capacity, int *needed);
void tss_norm_minidump(const char *source, const char *reason, const char *text, int length, int line);
// Fills tss_unicode_ops (tss_error.h) with the operations above.
void tss_icu_install_text_ops();
