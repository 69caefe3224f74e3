#pragma once
// Stored objects as JSON, so that a page can hand a record with its lists
// and maps to browser code ("String.ToJson").
//
// | shape of the object                 | JSON                              |
// |-------------------------------------|-----------------------------------|
// | properties and child objects (kind 2)| object: every property as a string|
// |                                     | (its text form), every child by   |
// |                                     | its own shape under its name      |
// | collection (kind 5)                 | array of the converted elements   |
// | map (kind 7) keyed by a 32-bit      | object keyed by the key's text    |
// | number or by a text                 | (numbers unsigned decimal)        |
// | any other map                       | empty object                      |
//
// Objects of no shape are left out where they stand as a member or an
// element. Members come out in the byte order of their names (picojson's
// compact form). Password digests, salts and stored passwords are never
// written: the text goes to the browser.
//
// An object met again inside itself (a linked child that leads back to an
// owner) is left out there, so that the walk always ends.

class HObject;
class HString;

// The JSON text of the object; false (out untouched) when the object is
// null or has none of the three shapes.
bool ConvertObjectToJson(HObject* object, HString& out);

// Whether a property of that name is a secret that JSON output leaves out
// (ASCII case ignored).
bool IsSecretPropertyName(const char* name);
