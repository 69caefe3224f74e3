#pragma once
// The group proxy and collection are declared with the user ones: each kind
// of proxy embeds the other kind's collection.
#include "app/HLRUser.h"
