// The virtual machine's facts of the text store, taken from the text layer.
#pragma once

// Fills `vm_text` (multibyte store, internal factor, multi-language environment,
// Latin-1) at the text layer's current state: the store mode of "lib/tss_mbstore<release>", the
// current locale's internal factor, the data languages and the Latin-1 flag. Each is asked when
// the loader needs it, so the answers follow the text set-up that runs later in the start-up.
void vsh_text_install_services();
