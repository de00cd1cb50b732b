// The label built-ins: resolve.labels.by.lookupkey and resolve.labels.by.codepair (the label
// texts of an array of labels for a language and VRC), lookupkey.hash and lookupkey.unhash. They
// read their 4GL arguments and call the label code of the text support.
#pragma once

// Installs the four handlers in the built-in registry (the shell calls it at start-up).
void builtins_labels_install();
