// Data movement: the PUSH forms, MOVE, XY_MOVE, POFF, POES, POP and RESETBUF.
// (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include "vm/vm_interp.h"
