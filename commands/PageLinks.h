#pragma once
// Small pieces of the markup the command objects write: links to a page of
// the program, image tags and escaped text, and the page of the request.

#include "core/HString.h"

class HGeneralSystem;

// "<a href=\"<program>?page=<page><query escaped as a whole>\">".
HString PageLinkOpen(const char* page, const HString& query);
// The image tag of one of the program's own images, in the image folder of
// system (the system object the page is made for).
HString ImageTag(HGeneralSystem& system, const char* file, bool border, int width = 0, int height = 0,
                 const char* className = nullptr, const char* alt = "");
HString EscapeHtml(const HString& text);
// The page of the current request: the named one, else the web front's
// default page; "index" without a web front.
HString GetCurrentPageName();

// An action the row does not offer: its image and its label in grey, where
// the link would stand.
void AppendUnavailableAction(HGeneralSystem& system, const char* icon, const char* label, HString& out);

// One node of a folder tree the pages draw (mail folders, template
// categories). Its links carry base (the ids before the node's own, such as
// "&wid=1&bs=2"), "&<key>=<id>" and extra.
struct TreeNodeLink {
    HString base;
    const char* key = "fid";
    uint32_t id = 0;
    int32_t depth = 0;
    bool hasChildren = false;
    bool closed = false;
    bool selected = false;
    const char* extra = "";
};
// "<tr><td nowrap>", the node's div, its indent and the toggle that opens
// or closes its branch (a plain node image for a leaf).
void AppendTreeRowHead(HGeneralSystem& system, const char* page, const TreeNodeLink& node, HString& out);
// The node's icon and escaped name as the link that selects it (and opens
// it while it is a closed branch).
void AppendTreeLabelLink(HGeneralSystem& system, const char* page, const TreeNodeLink& node, const char* icon,
                         const HString& name, HString& out);
