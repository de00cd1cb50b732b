// The expression language's call-backs for 4GL variables: the value of a variable by name, an
// assignment to one, and the lower and upper bound (fmin, fmax) of a variable's domain or of the
// current form field. While the debugger's lookup is on, names are looked up with its lookup
// instead of the current process's symbols.
#pragma once
#include <cstdint>

struct vm_symbol;
struct YyValue;


// Registers the call-backs with the expression language (done by the initial process).
void vm_expr_install();

// The debugger's lookup: installed once, switched on and off around its evaluations.
using VmExprLookup = vm_symbol *(*)(const char *name);
void vm_expr_set_debug_lookup(VmExprLookup lookup);
void vm_expr_debug_lookup_on();
void vm_expr_debug_lookup_off();
bool vm_expr_debug_lookup_active();
