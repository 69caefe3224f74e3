#pragma once
// The Mail command's lists: index lists and counts, checked mails, address
// lookups, folders, the thread tree, dividers and the warning lines.

#include "app/HDividerList.h"
#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

// The divider list the mail command hands to pages: its dividers are the
// ones the mail store keeps for the application, read without writing, so
// that a page that only shows the list changes no file.
class HMailDividerList : public HDividerList {
protected:
    HObject* GetStoredDividers(int32_t aid) override;
};

class HLRSystem;

class HMailListMethods : public HMailCommandArea {
public:
    // system: the application object the moves of mails go through (not
    // owned).
    explicit HMailListMethods(HLRSystem& system) : m_system(system) {}

    // ---- index lists, counts and address lookups ------------------
    // (aid, view [, key [, write [, flag]]]): a non-zero flag turns view -5
    // (received mails by time stamp) into -10 (the "RTIndex" order).
    const HValue& GetIndexMails(HArgs& arguments);
    const HValue& GetIndexPrevID(HArgs& arguments);  // (aid, view, key, position, mid [, flag]) needs 5
    const HValue& GetIndexNextID(HArgs& arguments);  // as GetIndexPrevID
    // (aid, type, from, to); an invalid date leaves its side open; 22541.
    const HValue& GetMailsCount(HArgs& arguments);
    const HValue& GetInboxCount(HArgs& arguments);        // (aid, fid [, subfolders]) needs 2
    const HValue& SetCheckedMails(HArgs& arguments);      // req BS, every MID: replaces the list
    const HValue& GetCheckedMails(HArgs& arguments);      // (aid) needs 1
    const HValue& GetTempCustomerMail(HArgs& arguments);  // (aid, ctid, tdbid) needs 3
    const HValue& GetTempCustomer(HArgs& arguments);      // (aid, address) needs 2
    const HValue& GetMailTo(HArgs& arguments);            // ([aid [, address]])
    const HValue& GetDomain(HArgs& arguments);            // (address) needs 1
    const HValue& IsValidMailAddress(HArgs& arguments);   // ([text]): true without an argument
    const HValue& UseMailServerInfo(HArgs& arguments);
    // (address, name) both not empty: true when the presets of the address's
    // domain were found and stored in the named scratch object.
    const HValue& FindMailServerFromAddress(HArgs& arguments);
    // Full-text searching is not offered: empty.
    const HValue& FtsSearch(HArgs& arguments);

    // ---- folders, thread tree and dividers ------------------------
    const HValue& OpenFolder(HArgs& arguments);        // (aid, fid) needs 2
    const HValue& CloseFolder(HArgs& arguments);       // (aid, fid) needs 2
    const HValue& SetFolderEnable(HArgs& arguments);   // req ID
    const HValue& SetFolderDisable(HArgs& arguments);  // req ID
    const HValue& AddFolder(HArgs& arguments);         // req ID, Name, PID: the new FID; 501, 10204
    const HValue& ModifyFolder(HArgs& arguments);      // req ID, FID, PID, Name; 501, 10204
    const HValue& DeleteFolder(HArgs& arguments);      // req ID, FID; 22530
    const HValue& IsMailInFolder(HArgs& arguments);    // req ID, FID
    const HValue& GetFolder(HArgs& arguments);         // (aid [, fid [, write]]) needs 1
    const HValue& GetFolderPath(HArgs& arguments);     // (aid [, fid]) needs 1
    const HValue& GetFolderView(HArgs& arguments);     // (wid, aid [, n [, text]]) needs 2
    const HValue& GetFolderSetting(HArgs& arguments);  // (wid, aid) needs 2
    const HValue& GetFolderOptions(HArgs& arguments);  // (aid [, selected [, default [, a [, b]]]]) needs 1
    const HValue& GetTreeView(HArgs& arguments);       // (aid, mid, n [, text]) needs 3
    const HValue& MoveMailToFolder(HArgs& arguments);  // req WID, BS, SFID, every MID
    // req ID, DVID, Name, Position, Value, Unit, Message, Color, Enabled;
    // page FixedDate, FixedTime: the divider's id; 22006.
    const HValue& SetDivider(HArgs& arguments);
    const HValue& DeleteDivider(HArgs& arguments);   // req ID, DVID
    const HValue& GetDividerList(HArgs& arguments);  // (aid, reverse): the command's list, added to
    // req BS, LineMessage, LineMessage2; page LineDate, LineTime, LineDate2,
    // LineTime2 (an invalid date clears its line's date, time and stamp).
    const HValue& SetLine(HArgs& arguments);
    const HValue& IsLeftWarning(HArgs& arguments);  // (aid) needs 1
    const HValue& IsLogWarning(HArgs& arguments);   // (aid) needs 1

    // The divider list (filled by the divider handlers).
    HDividerList& GetDividers() { return m_dividers; }

private:
    HLRSystem& m_system;
    HMailDividerList m_dividers;
};
