// Arithmetic and concatenation: ADD to X_DECR and the CAT forms.
// (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include "vm/vm_interp.h"
