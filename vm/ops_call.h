// Calls: the F_, B_, I_ and S_JSR forms into 4GL code and the JSR forms into built-ins.
// (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include "vm/vm_interp.h"
