#pragma once
// HMailLogic: the static operations of mail processing. Each side keeps its
// operations in a base of its own (receiving: HMailReceive.h).

#include "maillogic/HMailReceive.h"

class HMailLogic : public HMailReceiveLogic {};
