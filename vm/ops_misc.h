// SWITCH_T, CAT_N, LINE, BASE and TO_LONG.
// (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include "vm/vm_interp.h"
