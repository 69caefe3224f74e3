/*
 * Sorts declaration values into fields by exact name; a repeated name overwrites the earlier
 * value.
 */
#include "markup/XmlDeclaration.h"

void HXmlDeclarationFields::Take(const HString& name, const HString& value)
{
    if (name.Compare("version") == 0)
        version = value;
    else if (name.Compare("encoding") == 0)
        encoding = value;
    else if (name.Compare("standalone") == 0)
        standalone = value;
}
