// The multibyte text built-ins (mb.*, uni.*, utf8.*): measuring and cleaning TSS text, the
// conversions between TSS and the native code page, UTF-16 and UTF-8 through the conversion
// library into a target variable, and the locale and converter facts, partly as XML.
#pragma once
#include <cstdint>
#include <vector>

// The composing hook that runs before UTF-16 or UTF-8 text becomes TSS: NFC through ICU when ICU
// is bound, the units unchanged otherwise.
void unicode_normalise(std::vector<uint16_t> &units);

// The output capacity of a conversion into a target of `size` bytes (the multi-language header
// already taken off): at most 4096 bytes, 4095 for mb.export$.
int32_t mb_capacity(int32_t size, bool export_escaped);

// Installs the family (from builtins_install_services).
void bi_multibyte_install();
