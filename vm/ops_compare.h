// Comparison and branch: the TB, CB and EQ21 forms in their three encodings and BRA.
// (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include "vm/vm_interp.h"
