// The text library's part in the base library's text hooks (al_text of base/services.h).
#pragma once

// Installs the text library's functions into the members of al_text: the conversion-library
// binding, the store mode, '%' masking, TSS to native or UTF-8, the wide conversions, case and
// the escape recogniser. Programs call it first thing in main, before log_set_progname (which
// binds the conversion library through al_text.initialize); TSSinitialize calls it too.
void text_install_services();
