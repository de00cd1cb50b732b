// Every instruction handler, for the file that holds the interpreter loop (and for tests that
// run a handler on its own). Each group of instructions keeps its handlers in its own header.
#pragma once
#include "vm/vm_interp.h"

#include "vm/ops_move.h"     // PUSH ... POP
#include "vm/ops_arith.h"    // ADD ... X_DECR, CAT and its forms
#include "vm/ops_compare.h"  // TBGT ... B_BRA
#include "vm/ops_call.h"     // the JSR family
#include "vm/ops_routine.h"  // SUB_TEXT, SUB_LINK, RET
#include "vm/ops_misc.h"     // SWITCH_T, CAT_N, LINE, BASE, TO_LONG
