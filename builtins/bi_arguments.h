// The argument built-ins (bi_arguments.cpp): a 4GL function reads and writes its own
// arguments by position and learns their number and types.
#pragma once

// Installs get.argc, get.arg.type, get.*.arg and put.*.arg (from builtins_install_services).
void bi_arguments_install();
