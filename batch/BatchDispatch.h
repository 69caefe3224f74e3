#pragma once
// The names "lr -x" knows: ExecBatchCommand runs them on the application
// object; IsBatchCommandName answers whether a name is one of them in this
// build, before anything else of the run depends on it.

// True when name (any case) is a command this build runs.
bool IsBatchCommandName(const char* name);

class HLRSystem;
// Runs the batch command of that name ("lr -x <name>", any case); false
// for a name that matches none.
bool ExecBatchCommand(HLRSystem& system, const char* command);
