// The SQL engine's start-up and shutdown in the shell. Start-up installs the engine's handler of
// failed allocations (keeping the one before) and makes the text of every out-of-memory record.
// Shutdown ends the process-wide objects in this order: the text lookup's tree, the schema cache,
// the statement cache after its efficiency trace (flag 0x40), the network client, the role
// cache with every element and the out-of-memory text; then the previous handler is back.
#pragma once

void SQLEngineStartup();
void SQLEngineShutdown();
// sql_services' roles and texts as the shell answers them: the restriction from the process's
// role cache, the level from sql_get_role, the physical company from the table's company map and
// the texts through the process's text lookup.
void SQLEngineInstallServices();
