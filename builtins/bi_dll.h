// The 4GL DLL built-ins (bi_dll.cpp): load_dll, get_function, exec_dll_function, exec_function,
// parse_and_exec_function, dbg.set.debug.mode, brp.build and brp.field; the call set-up that the
// XML DLL method calls share; the DLL signatures in XML (bi_dll_signature.cpp).
#pragma once
#include <string>

struct adres_entry;
struct object_in_process;
struct sym_stack_entry;

// Parses a call text as parse_and_exec_function does (names are looked up in the running
// process): null and the function's name and argument count, or the message of the first fault.
const char *bi_dll_parse_call_text(const char *text, std::string *function, int *arguments);

// The position of a function (by its lowered name) in the DLL's sorted table; -1 when none.
int bi_dll_function_position(object_in_process *dll, const char *name);

// Sets up the call of the function at `position` of `dll` as the call built-ins do: `lead`
// leading arguments of the running built-in stay, the `passed` entries after them are the
// function's arguments, `on_return` takes the return value. 0; -2 no such function or no code; -4
// after the fatal error of a full address stack.
int bi_dll_call(object_in_process *dll, int position, int lead, int passed,
                void (*on_return)(adres_entry *, sym_stack_entry *, sym_stack_entry *));

void bi_dll_install();
void bi_dll_signature_install();
