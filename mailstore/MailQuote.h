#pragma once
// The quoted message a reply or forward carries, the place of a signature
// relative to that quote, and the body of a draft with its signature. All
// positions are byte offsets into UTF-8 text.
//
// A draft keeps "SignaturePos" / "SignaturePosforHTML": the offset in "Data"
// / "HtmlData" at which the quoted message starts, or -1 when the signature
// goes at the end (also when the user wrote anything below the quote).

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HString.h"

class HObject;

// The header block ("----- Original Message -----", Subject, Date, From,
// To, [CC]) and the body; with a sanitizable "HtmlData" the HTML form
// (isHtml 1). Without "Date" the date comes from "TimeStamp" with the zone
// offset in force at that time.
void MakeQuotedMessage(HObject* mail, HString& out, int& isHtml);
void SetSignaturePositions(HObject* draft, const char* kind);
int GetSignaturePos(HObject* draft, HObject* mailRoot, bool html);
// Position 0: signature first; negative: last; else after that many bytes
// (moved to a character boundary).
void InsertSignature(const char* body, const char* signature, int position, HString& out);
void MakeSignatureHtml(const char* signature, HString& out);
void MakeBodyWithSignature(HObject* draft, uint32_t aid, HString& out);
void MakeHtmlBodyWithSignature(HObject* draft, uint32_t aid, HString& out);
