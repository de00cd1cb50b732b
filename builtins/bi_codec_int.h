// Inside the encodings: the test seam of the SHA-1 block function (the portable one forced on a
// processor with the SHA instructions, so that both are checked).
#pragma once

#ifdef NTV_TEST_SEAMS
void sha1_portable_for_test(bool portable);
#endif
