#pragma once
// The layout of an application's mail list, saved from the request values
// of the settings page: row count, sorting, shown columns, item columns and
// the customer columns of the workspace's address book.

#include <cstdint>

// Reads the request values of the system object. Customer item columns the
// saving administrator may not see keep the choice made before.
void SetView(uint32_t aid);
