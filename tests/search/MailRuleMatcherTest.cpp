// A rule matcher of one mail application: each rule's conditions alone,
// "OR" between them, and the first rule of a list a mail meets.

#include "search/MailRuleMatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/HValue.h"
#include "objdb/HTmpObject.h"

namespace {

// One row of a rule: the field it reads, the operator code and the text to look for. Code 1 is met
// when the field contains the text, so "invoice" meets "Your invoice".
struct Condition {
    const char* field;
    int op;
    const char* text;
};

// A rule held in memory, as the receiving run's staging nodes are.
std::unique_ptr<HTmpObject> Rule(const std::vector<Condition>& conditions, bool any)
{
    auto rule = std::make_unique<HTmpObject>();
    // Rows are added after the list is attached, so this relies on SetObject keeping this very
    // list rather than a copy.
    auto* list = new HTmpList();
    rule->SetObject("Conditions", list);
    for (const Condition& c : conditions) {
        HObject* row = list->AddNew();
        row->SetProperty("IID", HValue(c.field));
        row->SetProperty("Expr", HValue().SetInt(c.op));
        row->SetProperty("Text", HValue(c.text));
    }
    // "OR" is set only when one condition is enough; a rule without it needs all of them.
    if (any)
        rule->SetProperty("OR", HValue().SetInt(1));
    return rule;
}

std::unique_ptr<HTmpObject> Mail(const char* subject, const char* from)
{
    auto mail = std::make_unique<HTmpObject>();
    mail->SetProperty("Subject", HValue(subject));
    mail->SetProperty("From", HValue(from));
    return mail;
}

TEST(MailRuleMatcherTest, EachRuleAloneAndAnyOrAllOfItsConditions)
{
    // The cases below hold plain pointers into these three rules, so the rules must outlive the
    // table.
    const auto invoice = Rule({{"Subject", 1, "invoice"}}, false);
    const auto both = Rule({{"Subject", 1, "invoice"}, {"From", 1, "shop.example"}}, false);
    const auto either = Rule({{"Subject", 1, "invoice"}, {"From", 1, "shop.example"}}, true);
    struct Case {
        HObject* rule;
        const char* subject;
        const char* from;
        bool matches;
    } cases[] = {
        {invoice.get(), "Your invoice", "a@b.example", true},
        {invoice.get(), "Your order", "a@b.example", false},
        {both.get(), "Your invoice", "a@b.example", false},
        {both.get(), "Your invoice", "desk@shop.example", true},
        {either.get(), "Your order", "desk@shop.example", true},
        {either.get(), "Your order", "a@b.example", false},
    };
    HMailRuleMatcher matcher(3);
    EXPECT_EQ(3u, matcher.GetApplicationId());
    // The matcher carries nothing from one rule to the next: the cases run
    // in one order and then backwards.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < std::size(cases); ++i) {
            // The second pass mirrors the index: with six cases, i = 0 takes case 5 and i = 5
            // takes case 0.
            const Case& c = cases[pass == 0 ? i : std::size(cases) - 1 - i];
            // Each case gets a fresh mail, so the matcher and the rules are all that carries over
            // between cases.
            const auto mail = Mail(c.subject, c.from);
            EXPECT_EQ(c.matches, matcher.Matches(c.rule, mail.get())) << c.subject << " / " << c.from;
        }
    // This mail meets the invoice rule, so a false answer below can only come from the null
    // argument.
    const auto mail = Mail("Your invoice", "a@b.example");
    EXPECT_FALSE(matcher.Matches(nullptr, mail.get()));
    EXPECT_FALSE(matcher.Matches(invoice.get(), nullptr));
}

TEST(MailRuleMatcherTest, FirstMatchOfAListInListOrder)
{
    HTmpList rules;
    // Builds a one-condition rule inside the list and returns its pointer, so that a result can be
    // compared by identity.
    auto add = [&rules](const char* text) {
        HObject* rule = rules.AddNew();
        auto* list = new HTmpList();
        rule->SetObject("Conditions", list);
        HObject* row = list->AddNew();
        row->SetProperty("IID", HValue("Subject"));
        row->SetProperty("Expr", HValue().SetInt(1));
        row->SetProperty("Text", HValue(text));
        return rule;
    };
    // The mail "order urgent" fails "refund" but meets both later rules. The earlier one, "order",
    // must be answered, although "order urgent" fits more closely: position decides.
    add("refund");
    HObject* order = add("order");
    add("order urgent");
    HMailRuleMatcher matcher(1);
    const auto urgent = Mail("order urgent", "x@y.example");
    EXPECT_EQ(order, matcher.FindFirstMatch(&rules, urgent.get()));
    // "hello" contains none of the three texts, so the whole list is tried and null comes back, as
    // it does for a null list.
    const auto other = Mail("hello", "x@y.example");
    EXPECT_EQ(nullptr, matcher.FindFirstMatch(&rules, other.get()));
    EXPECT_EQ(nullptr, matcher.FindFirstMatch(nullptr, urgent.get()));
}

}  // namespace
