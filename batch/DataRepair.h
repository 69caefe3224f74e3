// The repair steps of "lr -x Fix": each rebuilds data that is derived from
// other data and may have drifted, drops what no longer has a source, and
// commits and closes the system's databases after each file so that memory
// stays bounded while whole files are walked. Failures are exceptions of
// the HException family; they end the whole repair run, which then puts
// its backup back.
#pragma once

#include <cstdint>

class HSystem;

// system: the system object of the run, whose databases each step commits
// and closes.

// The customer indexes of workspace wid, rebuilt from the customer data
// records; records without a card and cards without a record (a data
// file that cannot be read has none) go. The number of cards dropped: the
// customers whose data could not be recovered. HLRException 22308 when two customers share a code.
uint32_t FixCustomerData(HSystem& system, uint32_t wid);

// The document maps of form application n, without documents whose index
// entry or data record is gone; then the customer links of its documents.
// HLRException 22403 when a data file between 1 and "DBID" is missing.
void FixFormData(HSystem& system, uint32_t n);

// The per-customer post links of workspace wid, rebuilt from the targets of
// its posts; a sent target whose customer is gone moves to the temporary
// customer of its address.
void FixPostData(HSystem& system, uint32_t wid);
