// Inside the hex text wrappers of the block cipher: a fault-injection seam, so that tests can
// make the cipher set-up or a block operation fail. Null outside tests.
#pragma once

enum class AlCryptFault { CIPHER_INIT, BLOCK };

// Returns true to make the given step fail.
using AlCryptFaultHook = bool (*)(AlCryptFault step);
extern AlCryptFaultHook al_crypt_fault_hook;
