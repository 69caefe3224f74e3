#pragma once
// What the "System" script object asks of the server that runs the request
// for its script methods and child objects: the response steps the server
// hands down with the request's facts (core/HRequest.h). A server without a
// web front (tests, batch tools) gets the plain answers: nothing written, no
// cookie object.

#include "core/HRequest.h"

using HSystemServerHooks = HResponse;
