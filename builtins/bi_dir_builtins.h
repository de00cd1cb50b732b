// The directory-service built-ins over the client of builtins/bi_directory.h; ads_unload
// (builtins_seam.h) frees the client's records at the shell's end.
#pragma once

void bi_dir_builtins_install();
