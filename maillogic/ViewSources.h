#pragma once
// The records, files and history collectors of the mail store, the address
// book, the forms and the bulk mail, as the view index reads them.

// Registers them with the view index (once per process; later calls do
// nothing new).
void RegisterViewSources();
