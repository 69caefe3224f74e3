#pragma once
// Rebuilding every customer link of one mail application from its mail
// records: the customer maps "m<N>c<k>" and temporary-customer maps
// "m<N>ct<k>" are deleted, "mctindex" is reset, and each received mail and
// each recipient of a sent mail or draft is linked again, to its card (and
// the card's company) or to a temporary customer of its address, with the
// history entries that go with it. Mails in the trash keep their links and
// add nothing. The run commits and closes after the reset and after every
// mail data file, so that one data file is open at a time; a run that
// stopped midway is started again from the beginning.

#include <cstdint>

class HSystem;

// With lookup, the card of every address is found again; without, the CID
// already stored is kept when its card still exists. The commits and closes
// are system's.
void RelinkMailCustomers(HSystem& system, uint32_t aid, bool lookup);
