/*
 * Gives the parse events their default behaviour: each event with an answer returns 1, which
 * HHtmlParser takes as go on, so a handler overriding only OnStartTag still sees the whole
 * document; OnEndDocument has no answer, as nothing is left to stop.
 */
#include "markup/HHtmlParseEventHandler.h"

int HHtmlParseEventHandler::OnStartDocument(HHtmlParser&, const HString&) { return 1; }

int HHtmlParseEventHandler::OnXmlDeclaration(HHtmlParser&, const HString&, const HString&, const HString&) {
    return 1;
}

int HHtmlParseEventHandler::OnDoctype(HHtmlParser&, const HString&, const HString&, const HString&) { return 1; }

int HHtmlParseEventHandler::OnCData(HHtmlParser&, const HString&) { return 1; }

int HHtmlParseEventHandler::OnComment(HHtmlParser&, const HString&) { return 1; }

int HHtmlParseEventHandler::OnStartTag(HHtmlParser&, const HString&, const HHashMapStringToString&) { return 1; }

int HHtmlParseEventHandler::OnEndTag(HHtmlParser&, const HString&) { return 1; }

int HHtmlParseEventHandler::OnText(HHtmlParser&, const HString&) { return 1; }

void HHtmlParseEventHandler::OnEndDocument(HHtmlParser&) {}
