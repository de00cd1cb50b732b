// The ICU text operations of the UTF-T store mode on TSS text: case and space tests, case
// conversion in place, and the normalisation of incoming text to composed form (with a
// reproduction file when it fails).
#pragma once

#include "text/codeweave_binding.h"
#include "text/tss_icu.h"

int ICUIsLower(const char *p);
int ICUIsUpper(const char *p);
int ICUIsSpace(const char *p);
int ICUTssStringConvertCase(char *text, int n, int upper);
int TssUniNormalize(char *text, int length, int capacity, int *needed);
void tss_norm_minidump(const char *source, const char *reason, const char *text, int length, int line);
// Collation (tss_icu_collate.cpp): the process-wide root collator, the comparison of two TSS
// texts through character iterators over TSS, and the iterator itself, whose context is an
// iterator of the conversion library yielding UTF-16 units (null: the empty iterator).
int TssInitCollator();
int ICUStringNNCmp(int pad, int length1, int length2, const char *text1, const char *text2, int primary);
void TSSuiter_init(UCharIterator *iterator, TssIteratorState *context);

// Fills tss_unicode_ops (tss_error.h) with the operations above.
void tss_icu_install_text_ops();
