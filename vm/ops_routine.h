// Routine entry and return: SUB_TEXT, SUB_LINK and RET.
// (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include "vm/vm_interp.h"
