#pragma once
// The Mail command's lists and rules of an application: statuses, items,
// signatures, templates, sender, customer and report rules, automatic
// handling (assignment, reply, forward) and filters.

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

class HLRSystem;

class HMailRuleMethods : public HMailCommandArea {
public:
    // system: the application object the command serves (not owned).
    explicit HMailRuleMethods(HLRSystem& system) : m_system(system) {}

    // ---- lists and rules of an application -----------------------------
    // Each reads the settings form from the request ("ID" the application,
    // "RID" a rule, "CC" and "IID<i>"/"Text<i>"/"Expr<i>"/"Value<i>" the
    // conditions); an Add answers the new id.
    const HValue& DeleteStatus(HArgs& arguments);
    const HValue& SetFixedStatus(HArgs& arguments);
    const HValue& AddItem(HArgs& arguments);
    const HValue& ModifyItem(HArgs& arguments);
    const HValue& DeleteItem(HArgs& arguments);
    const HValue& AddSignature(HArgs& arguments);
    const HValue& ModifySignature(HArgs& arguments);
    const HValue& DeleteSignature(HArgs& arguments);
    const HValue& SetDefaultSignature(HArgs& arguments);
    const HValue& SetDefaultTemplate(HArgs& arguments);
    const HValue& AddTemplateRule(HArgs& arguments);
    const HValue& ModifyTemplateRule(HArgs& arguments);
    const HValue& DeleteTemplateRule(HArgs& arguments);
    const HValue& AddFromRule(HArgs& arguments);
    const HValue& ModifyFromRule(HArgs& arguments);
    const HValue& DeleteFromRule(HArgs& arguments);
    const HValue& AddCustomerRule(HArgs& arguments);
    const HValue& ModifyCustomerRule(HArgs& arguments);
    const HValue& DeleteCustomerRule(HArgs& arguments);
    // (mail record); req BS: the unsaved person the first matching customer
    // rule reads from the mail, or empty.
    const HValue& GetDefaultCustomer(HArgs& arguments);
    const HValue& AddReportQuery(HArgs& arguments);
    const HValue& ModifyReportQuery(HArgs& arguments);
    const HValue& DeleteReportQuery(HArgs& arguments);
    // Automatic handling; reply, forward and filter rules write "MailSetting"
    // access-log records labelled with the request's "WID".
    const HValue& AddStatusAuto(HArgs& arguments);
    const HValue& ModifyStatusAuto(HArgs& arguments);
    const HValue& DeleteStatusAuto(HArgs& arguments);
    const HValue& AddItemRule(HArgs& arguments);
    const HValue& ModifyItemRule(HArgs& arguments);
    const HValue& DeleteItemRule(HArgs& arguments);
    const HValue& SetAutoAssign(HArgs& arguments);
    const HValue& AddAutoAssign(HArgs& arguments);
    const HValue& ModifyAutoAssign(HArgs& arguments);
    const HValue& DeleteAutoAssign(HArgs& arguments);
    const HValue& ChangeAutoReplyStatus(HArgs& arguments);  // ([enable])
    const HValue& SetAutoReply(HArgs& arguments);
    const HValue& AddAutoReplyRule(HArgs& arguments);
    const HValue& ModifyAutoReplyRule(HArgs& arguments);
    const HValue& DeleteAutoReplyRule(HArgs& arguments);
    const HValue& ChangeAutoForwardStatus(HArgs& arguments);  // ([enable])
    const HValue& SetAutoForward(HArgs& arguments);
    const HValue& AddAutoForwardRule(HArgs& arguments);
    const HValue& ModifyAutoForwardRule(HArgs& arguments);
    const HValue& DeleteAutoForwardRule(HArgs& arguments);
    const HValue& AddFilterRule(HArgs& arguments);
    const HValue& ModifyFilterRule(HArgs& arguments);
    const HValue& DeleteFilterRule(HArgs& arguments);

private:
    HLRSystem& m_system;
};
