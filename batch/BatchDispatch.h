#pragma once
// The names "lr -x" knows. `HLRSystem::ExecCommand` (declared with the
// application object) runs them; this answers whether a name is one of
// them in this build, before anything else of the run depends on it.

// True when name (any case) is a command this build runs.
bool IsBatchCommandName(const char* name);
