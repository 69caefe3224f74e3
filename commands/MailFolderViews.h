#pragma once
// The HTML fragments of the mail pages drawn from the folder tree: the
// folder tree of the mail list, the folder rows of the settings page, the
// folder choice list, the folder path and the thread rows of one mail.
// Names and subjects are HTML-escaped; every fragment is appended to out.

#include <cstdint>

#include "core/HString.h"

class HGeneralSystem;

// page: the page the tree's links lead back to (the current one).
void GetFolderView(HGeneralSystem& system, const char* page, uint32_t wid, uint32_t aid, int32_t selectedFid,
                   const char* extra, HString& out);
void GetFolderSetting(HGeneralSystem& system, uint32_t wid, uint32_t aid, HString& out);
// selectedFid -1: nothing selected; excludedFid 0: nothing left out.
void GetFolderOptions(uint32_t aid, int32_t selectedFid, bool withDefault, int32_t indent, uint32_t excludedFid,
                      HString& out);
void GetFolderPath(HGeneralSystem& system, uint32_t aid, uint32_t fid, HString& out);
// The thread of mail mid; a thread whose "Ref" links close a circle gives
// only a warning row with a button that repairs it.
void GetTreeView(HGeneralSystem& system, uint32_t wid, uint32_t aid, uint32_t mid, const char* extra, HString& out);
