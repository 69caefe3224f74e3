#pragma once
// The program's composition root: the one place that builds the stores and
// services of the libraries and hands each library what it needs of the
// ones above it. Every process-wide hook is set here and nowhere else.

struct HLRServices;

// Registers the stored classes of every library, builds the stores and
// sets the hooks between the libraries; later calls do nothing. The
// program runs it before anything else, and a test that builds an
// application object without the program runs the same.
void WireApplication();

// The stores the wiring built (each member set once WireApplication ran).
const HLRServices& GetProgramServices();
