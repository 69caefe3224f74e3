#pragma once
// The pseudo-attributes of an XML declaration (<?xml version="1.0"
// encoding="..." standalone="..."?>), as both the HTML and the XML parser
// read them.

#include "core/HString.h"

struct HXmlDeclarationFields {
    HString version, encoding, standalone;

    // Keeps the value of "version", "encoding" or "standalone" (names
    // compared exactly); any other name is ignored.
    void Take(const HString& name, const HString& value);
};
