// The conversions the XML library takes from the text module (the conversion-library binding and
// the normalisation hook), behind one small adapter so that only xml_convert.cpp touches them.
#pragma once
#include <cstdint>

// TSS (up to its zero byte) to UTF-8 into out[cap], zero-terminated: bytes written, -1 invalid
// input, -2 output too small, -3 done with substitutions. `quiet` keeps the conversion library's
// error handler off for the call.
int XmlConvTssToUtf8(const char *in, char *out, int cap, bool quiet);
// UTF-8 (up to its zero byte) to TSS into out[cap], zero-terminated: as above; *written receives
// the bytes written.
int XmlConvUtf8ToTss(const char *in, char *out, int cap, uint32_t *written);
// Normalises a TSS text in place through the text module's normalisation hook: the new length,
// or -2 when it does not fit the capacity (*needed then holds the size needed).
int XmlConvNormalize(char *text, int length, int capacity, int *needed);
