#pragma once
// HMailCommandArea: what every area of the Mail command shares (the drafts,
// the lists, the rules, ... each an object the command owns and its method
// table points at): readings of arguments and page variables, and the
// access-log records of mail changes.
//
// Changes of mail data write an access-log record of category "Mail":
// "メール" + a verb, with a detail naming the application under
// "メールアプリケーション" and what was acted on:
//
// | format                   | detail                                               |
// |--------------------------|------------------------------------------------------|
// | "%s=%s,%s=%d"            | application name, "メール" = MID                      |
// | "%s=%s,%s=%s"            | application name, a second key and its text          |
// | "%s=%s"                  | application name alone                               |
// | "%s=%s,%s(%s)=%s,%s=%s"  | a move: application name, the name again under       |
// |                          | "メールアプリケーション(移動先)", "フォルダ" = folder |

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HString.h"
#include "objdb/HArgs.h"
#include "objdb/HObject.h"

class HMailCommandArea {
public:
    // ---- shared readings ---------------------------------------------------------------------
    // The object of an object-reference argument, or null.
    static HObject* ObjectArgument(HArgs& arguments, int index);
    // The seconds of a time-stamp argument; 0 for any other value.
    static int32_t TimeStampArgument(HArgs& arguments, int index);
    // A date or time page variable ("SetDate", "EndDate", ...); the invalid
    // date and the zero time when missing.
    static HDateTime PageDate(const char* name);
    static HTime PageTime(const char* name);

    // ---- access-log records -------------------------------------------------------------------
    // "Name" of the application record; "" without one.
    static HString GetApplicationName(uint32_t aid);
    // "Name" of the folder (0: the default folder); "" without one.
    static HString GetFolderName(uint32_t aid, uint32_t fid);
    static void MakeMailLogDetail(uint32_t aid, uint32_t mid, HString& out);
    static void MakeMailLogDetail(uint32_t aid, const char* key, const char* text, HString& out);
    static void MakeMailLogDetail(uint32_t aid, HString& out);
    static void MakeMoveLogDetail(uint32_t aid, uint32_t fid, HString& out);
    // Writes "メール" + verb with the detail, labelled with the request's WID.
    static void WriteMailLog(const char* verb, const char* detail);
};
