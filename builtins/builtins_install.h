// The built-in libraries' part of the shell's wiring.
#pragma once

// Installs the built-in handlers of this module (the label built-ins) and fills vm_builtins
// (vm/vm_seams.h): the XML log, the XML-SQL cache and the directory-service library. Called once
// by the shell's wiring.
void builtins_install_services();

// Installs the format engine's built-ins and the text, date, number, argument and clock
// families (the clock's `exit` among them); part of builtins_install_services.
void builtins_text_install();

// Installs the memory, symbol, graph and sorting families and fills the members of vm_builtins
// of the predefined variables and of the process's life; part of builtins_install_services.
void builtins_core_install();

// Installs the file table's stream families, the file-system and mailbox built-ins and the
// package tool (vm_builtins.vpack); part of builtins_install_services.
void builtins_files_install();
// Installs the Base64, SHA-1, UUID, password, cipher, account and system built-ins; part of
// builtins_install_services (which also fills vm_builtins.object_version).
void builtins_outside_install();
