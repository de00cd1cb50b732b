// The Base64, SHA-1 and UUID built-ins (bi_hashes.cpp): base64.encode, base64.decode, the SHA-1
// objects of a process (sha.create, sha.initialize, sha.add.data, sha.compute.output,
// sha.destroy) and uuid.generate$, uuid.format$. The encodings themselves are in bi_codec.h.
#pragma once
#include <string>
#include <string_view>

// The bytes of argument i's text: a string's storage up to its first zero byte (a fixed string's
// trailing blanks included), the text of a number (the XML built-ins read their texts so too).
// The view lasts until the next argument is read; the copy for as long as its caller keeps it.
std::string_view bi_arg_bytes(int i);
std::string bi_arg_data(int i);

void bi_hashes_install();
