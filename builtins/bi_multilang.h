// The multi-language text built-ins (ml_*): the part of one data language of a multi-language
// text, its language and translation state, writing one part, a value with the same text in every
// language; and the single-language store of vm_builtins.store_current_language.
#pragma once

struct vm_symbol;

// Writes the source's text into the current data language's part of a multi-language element
// (the other parts stay); any other element gets a plain assignment.
void ml_store_current_language(vm_symbol *element, const vm_symbol *source);

// Installs the family (from builtins_install_services).
void bi_multilang_install();
