// The expression, environment and symbol built-ins (bi_symbols.cpp): run-time expressions kept per
// process, the company number, the installation and the operating system, a few switches of the
// shell, dynamic symbols and BASED variables (base.extern and at.base alias another variable's
// storage, bounded by it), array packing into texts, and the stubs of facilities this runtime
// does not provide.
#pragma once
#include <cstdint>

// The shell's application lock count (app.lock.count.incr / decr; never below 0).
int32_t app_lock_count();

void bi_symbols_install();
