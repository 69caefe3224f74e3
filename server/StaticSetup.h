#pragma once
// The process-wide objects of the program, built before the entry runs and
// released in the reverse order when the process ends. Nothing here reads a
// file, the environment or the request: it only creates empty or constant
// objects and registers the stored classes.

class HLRServer;

// Builds the process-wide objects in their order; later calls do nothing.
void RunStaticSetUp();

// The one server object of the program (built by RunStaticSetUp).
HLRServer& GetProgramServer();
