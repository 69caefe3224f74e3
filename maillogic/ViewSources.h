#pragma once
// The records, files and history collectors of the mail store, the address
// book, the forms and the bulk mail, as the view index reads them.

// One object for the life of the process, which the program's wiring hands
// to the view index.
class HLRViewSources;
HLRViewSources& GetStoreViewSources();
