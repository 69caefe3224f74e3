#pragma once
// The stored rules of a mail application: automatic statuses, item rules,
// assignment rules, sort filters, automatic replies and forwards,
// reply-template rules, customer rules and mailing-list sender rules. Each
// rule is an "Object" of its list in the application's "mail" file (object
// id = rule id) with "Name", "OR" and "Fuzzy" and the list "Conditions" of
// objects "IID" (item id, or "Header"), "Value" (the header name of a sort
// filter's header condition), "Text" (the compared value; the integer for
// "ACID") and "Expr" (operator code), and the properties of its kind:
//
// | kind          | own properties                                   |
// |---------------|--------------------------------------------------|
// | status        | none                                             |
// | item          | "Value"                                          |
// | assignment    | "UID"                                            |
// | sort filter   | "SFID" (target folder)                           |
// | auto-reply    | "Subject", "Data"                                |
// | auto-forward  | "UIDs" (user ids), "Mails" (addresses)           |
// | reply template| "TID"; "OR" and "Fuzzy" stored as integers       |
// | customer      | "Items" record: "Name", "Yomi", "Code", "Tel" and|
// |               | one numbered field per person item               |
// | sender        | "From", "Prefix" (no conditions)                 |
//
// Reply-template and customer rules take their conditions straight from the
// request ("CC", "IID<i>", "Expr<i>", "Text<i>", "Value<i>").

#include <cstdint>
#include <vector>

#include "core/HItems.h"
#include "core/HString.h"
#include "core/HValue.h"

class HObject;

// One submitted condition; header -1 marks a header condition whose iid is
// the header name.
struct HLRConditionItem {
    HString iid;
    int32_t header = 0;
    HValue value;
    int32_t op = 0;
};
using HLRConditionItems = HItems<HLRConditionItem>;

// The conditions of the request: "IID<i>", "Text<i>", "Expr<i>" for i below
// "CC"; "IID<i>" "Header" with "Value<i>" the header name is a header
// condition.
void ReadConditionItems(HLRConditionItems& out);

enum class HLRRuleKind {
    Status,
    Item,
    Assign,
    Filter,
    AutoReply,
    AutoForward,
    Template,
    Customer,
    From,
};

struct HLRRuleInput {
    HString name;
    // Flags of the first six kinds; the integers of template and customer
    // rules.
    int32_t orJoin = 0;
    int32_t fuzzy = 0;
    const HLRConditionItems* conditions = nullptr;
    HString value;                       // item rule
    uint32_t uid = 0;                    // assignment
    int32_t sfid = 0;                    // sort filter
    bool newFolder = false;              // sort filter: "SFID" "New"
    HString subject, data;               // auto-reply
    std::vector<uint32_t> forwardUids;   // auto-forward
    HString forwardMails;                // auto-forward, one address a line
    uint32_t tid = 0;                    // reply template
    HString from, prefix;                // sender rule
};

// The rule of that id; the kind's error when it is missing (HLRException
// 22240, 22214, 22228, 22242, 22243, 22238, HServerException 501).
HObject* GetMailRule(uint32_t aid, HLRRuleKind kind, uint32_t itemId, uint32_t ruleId);
// A blank name (but for template rules) or an incomplete sender rule:
// HServerException 10204; more conditions than allowed: 10207. Nothing is
// written then.
uint32_t AddMailRule(uint32_t aid, HLRRuleKind kind, uint32_t itemId, const HLRRuleInput& input);
void ModifyMailRule(uint32_t aid, HLRRuleKind kind, uint32_t itemId, uint32_t ruleId, const HLRRuleInput& input);
// Nothing when the rule is not in its list.
void DeleteMailRule(uint32_t aid, HLRRuleKind kind, uint32_t itemId, uint32_t ruleId);
