#pragma once
// The category tree of a workspace's templates as the pages show it: the
// option list of a category chooser, the rows of the category setting page
// and the folder tree of the template list, whose branches each user opens
// and closes ("FIDs" of the user's personal template object, the ids of the
// collapsed categories).
//
// The tree is walked depth first in relation order, parents first, the top
// level at depth 1. Every walk remembers the categories it has written, so a
// category listed again below itself (old data) is written once and the walk
// ends. Names are HTML-escaped; rows are appended to out.

#include <cstdint>

#include "core/HString.h"

// "<option value=\"<id>\"[ selected]>" + "&nbsp;" per depth + name + "\n";
// excludedID leaves out that category and its subtree (0: nothing).
void GetCategoryOptionsHtml(uint32_t wid, uint32_t selectedID, uint32_t excludedID, HString& out);
// One table row per category with its change, delete and reorder links.
void GetCategorySettingHtml(uint32_t wid, HString& out);
// The folder tree rows; extraQuery is appended to every link's query before
// the query is escaped.
void GetCategoryViewHtml(uint32_t wid, uint32_t selectedID, const char* extraQuery, HString& out);

// The login user's collapsed categories: opening removes every occurrence
// of the id, closing adds it once.
void OpenCategoryFolder(uint32_t wid, uint32_t ctid);
void CloseCategoryFolder(uint32_t wid, uint32_t ctid);

// "<a href=\"<program>?page=<page><query escaped as a whole>\">" appended to
// out; and the page of the current request (its default page when none was
// named).
void AppendPageLinkOpen(const char* page, const char* query, HString& out);
HString GetCurrentPageName();
