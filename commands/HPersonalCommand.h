#pragma once
// HPersonalCommand: the script object "Personal". It keeps what belongs to
// the logged-in user in his own database ("personal"): the trail of pages
// he came through ("back pages", newest first, at most 20, each with the
// arguments its page was opened with and the time stamp "BPT" of the page
// that led to it), the span and scale settings of reports per workspace,
// and his password change.
//
// A back page's "Param" is "&name=value" for every non-empty argument, name
// and value form-URL-encoded, so a page can append it to a link.
//
// Errors: HServerException 10201 (a password field missing), 10401 (an
// invalid date); HLRException 22009 (start after end), 22034 (a scale that
// is not above 0); the password change's own errors pass through.

#include "commands/HCommandBase.h"

class HGeneralSystem;

class HPersonalCommand : public HCommandBase {
public:
    // system: the system object the command serves (not owned).
    explicit HPersonalCommand(HGeneralSystem& system) : m_system(system) {}
    ~HPersonalCommand() override = default;
    HPersonalCommand(const HPersonalCommand&) = delete;
    HPersonalCommand& operator=(const HPersonalCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // ---- handlers, in method-table order ----
    const HValue& ChangePassword(HArgs& arguments);
    // (time stamp): the back page with that "TimeStamp", "Param" built.
    const HValue& GetBackPage(HArgs& arguments);
    // (UID, page): a new back page for this request; nothing for another
    // user's UID.
    const HValue& SetBackPage(HArgs& arguments);
    // (time stamp, page): the nearest back page of that page along the
    // trail, at most 20 steps.
    const HValue& SearchBackPage(HArgs& arguments);
    // (WID): the user's "Customer" settings of the workspace.
    const HValue& GetCustomerObject(HArgs& arguments);
    // (WID): the user's "Total" settings of the workspace.
    const HValue& GetTotalObject(HArgs& arguments);
    const HValue& SetReportView(HArgs& arguments);
    const HValue& SetReportSpan(HArgs& arguments);

private:
    HGeneralSystem& m_system;
};
