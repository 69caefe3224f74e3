#pragma once
// The category tree of a workspace's templates as HTML: the option list of
// a category chooser, the rows of the category setting page and the folder
// tree of the template list. Names are HTML-escaped; rows are appended to
// out.

#include <cstdint>

#include "core/HString.h"

class HGeneralSystem;

// "<option value=\"<id>\"[ selected]>" + "&nbsp;" per depth + name + "\n";
// excludedID leaves out that category and its subtree (0: nothing).
void GetCategoryOptionsHtml(uint32_t wid, uint32_t selectedID, uint32_t excludedID, HString& out);
// One table row per category with its change, delete and reorder links.
void GetCategorySettingHtml(HGeneralSystem& system, uint32_t wid, HString& out);
// The folder tree rows, whose links lead back to page; extraQuery is
// appended to every link's query before the query is escaped.
void GetCategoryViewHtml(HGeneralSystem& system, const char* page, uint32_t wid, uint32_t selectedID,
                         const char* extraQuery, HString& out);
