#pragma once
// The category tree of a workspace's templates as the pages list it: the
// rows of a category chooser, of the category setting page and of the
// folder tree of the template list, whose branches each user opens and
// closes ("FIDs" of the user's personal template object, the ids of the
// collapsed categories).
//
// The tree is walked depth first in relation order, parents first, the top
// level at depth 1. Every walk remembers the categories it has listed, so a
// category listed again below itself (old data) is listed once and the walk
// ends. Names are plain text.

#include <cstdint>
#include <vector>

#include "core/HString.h"

struct TemplateCategoryRow {
    uint32_t id = 0;
    HString name;
    int32_t depth = 0;
    int32_t childCount = 0;
    // In the login user's collapsed list (folder tree only).
    bool closed = false;
};

// Every category but excludedID and its subtree (0: nothing left out).
std::vector<TemplateCategoryRow> ListCategoryOptionRows(uint32_t wid, uint32_t excludedID);
// Every category.
std::vector<TemplateCategoryRow> ListCategorySettingRows(uint32_t wid);
// The folder tree: a closed category without its subtree.
std::vector<TemplateCategoryRow> ListCategoryViewRows(uint32_t wid);

// The login user's collapsed categories: opening removes every occurrence
// of the id, closing adds it once.
void OpenCategoryFolder(uint32_t wid, uint32_t ctid);
void CloseCategoryFolder(uint32_t wid, uint32_t ctid);
