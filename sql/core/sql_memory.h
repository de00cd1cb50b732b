// The SQL engine's answer to a failed allocation: vdb_errno 501, "Out of memory!" to the log and
// std::bad_alloc, through the new-handler that the engine installs at its start-up (keeping the
// one before, which its shutdown puts back). Code that records the failure catches bad_alloc.
#pragma once

// The handler's body, also called where a test makes an allocation of the engine fail.
[[noreturn]] void SQLOutOfMemory();
void SQLNewHandlerInstall();
void SQLNewHandlerRestore();

// Allocation points of the engine: each asks here first, so that a test can make the n-th one
// from now fail as a real failure would (SQLFailAllocationForTest(0): none fails).
void SQLAllocationPoint();
void SQLFailAllocationForTest(int nth);
