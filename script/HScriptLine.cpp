// Statements of the template language: assignments, set, var, init, toggle,
// inc, call and the calls of object methods and subs.

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HVector.h"
#include "script/HCompiledTemplate.h"
#include "script/HEvalItems.h"
#include "script/HScriptHost.h"
#include "script/HScriptItem.h"
#include "script/HScriptScope.h"
#include "script/ScriptNames.h"

namespace {

// A dot in a token marks it as a member path, so this test decides between the object route and
// the plain variable route throughout.
bool Contains(const HString& text, char c) { return text.Find(static_cast<uint32_t>(c)) >= 0; }

// An object reference counts as not set. A plain assignment from one therefore removes the
// variable, and var declares it empty; objects are stored only by the set forms.
bool IsSet(const HValue& value) { return value.GetType() != HValue::kEmpty && value.GetType() != HValue::kObject; }

}  // namespace

// Dispatches on the statement kind and returns the code that steers the caller. Exit, continue and
// abort do no work here: their whole effect is the returned code.
int HScriptLine::Run()
{
    switch (m_kind) {
    case kStatementExpression:
        // With an equals sign as token 1 the source starts at token 2. Otherwise token 0 names
        // what to call and its arguments start at token 1.
        if (m_tokens->TokenIsEquals(1))
            RunAssignment();
        else
            EvaluateCall(m_tokens->TokenAt(0), 1);
        return kScriptGoOn;
    case kStatementSet:
        RunSet();
        return kScriptGoOn;
    case kStatementInit:
        RunInit();
        return kScriptGoOn;
    case kStatementToggle:
        RunToggle();
        return kScriptGoOn;
    case kStatementInc:
        RunInc();
        return kScriptGoOn;
    case kStatementOptions:
        return RunOptions();
    case kStatementView:
        return RunView();
    case kStatementCall:
        return RunCall();
    case kStatementExit:
        return kScriptExit;
    case kStatementContinue:
        return kScriptContinue;
    case kStatementAbort:
        return kScriptAbort;
    case kStatementSortArguments:
        SortArguments();
        return kScriptGoOn;
    case kStatementVar:
        RunVar();
        return kScriptGoOn;
    case kStatementVarSet:
        RunVarSet();
        return kScriptGoOn;
    // A kind without a case has no effect, and the run goes on with the next statement.
    default:
        return kScriptGoOn;
    }
}

// Returns whether the tokens from first on have a usable form, not whether they gave a value: a
// single token returns true even when out stays empty. The forms are tried in a fixed order:
// single token, sum, method call.
bool HScriptLine::EvaluateSource(int first, HValue& out)
{
    const TokenList& t = *m_tokens;
    const HString& token = t.TokenAt(first);
    out.Clear();
    // A lone token is first read as a name. Only when that gives nothing and the token has a dot
    // is it run as a method without arguments: in "x = list.GetHead" there are 3 tokens and first
    // is 2, so the arguments would start at 3, past the end.
    if (t.GetCount() == first + 1) {
        int found = 0;
        out = HValue(EvaluateScriptName(token.GetText(), found));
        if (out.IsEmpty() && Contains(token, '.'))
            out = HValue(EvaluateCall(token, first + 1));
        return true;
    }
    // A sum that is already compiled is used in preference to parsing the tokens again. Both ways
    // give an integer.
    if (t.sign != 0 && m_compiledSum != nullptr) {
        out.SetInt(CompiledSumValue(m_compiledSum));
        return true;
    }
    if (t.sign != 0) {
        try {
            HEvalItems sum(kEvalPlain, 0);
            int position = first;
            sum.Parse(t, position);
            out.SetInt(sum.GetIntValue());
            return true;
        } catch (const HToolsException& e) {
            // Only a syntax error means "not a sum" and becomes false, on which RunAssignment
            // removes its target. Other errors must reach the caller.
            if (e.GetCode() != ServerError::TemplateSyntax)
                throw;
            return false;
        }
    }
    // Several tokens without a sign are a method and its arguments: in "x = obj.Calc a b" first is
    // 2, so the arguments are tokens 3 and 4.
    if (Contains(token, '.')) {
        out = HValue(EvaluateCall(token, first + 1));
        return true;
    }
    return false;
}

// The source is evaluated before the target is resolved, so an exception in the source leaves the
// target as it was.
void HScriptLine::RunAssignment()
{
    const TokenList& t = *m_tokens;
    HValue source;
    bool has = EvaluateSource(2, source);
    const HString& target = t.TokenAt(0);
    if (Contains(target, '.')) {
        HString member;
        HObject* object = ResolveMemberTarget(target, member);
        // A path without an object or member name, or with a member starting with '$', is skipped
        // silently. Calls made by the source have already had their effect by then.
        if (object == nullptr || member.IsEmpty() || member.GetAt(0) == '$')
            return;
        // An empty value still goes to SetProperty here; only an object or an unusable source
        // removes the property. The variable branch below differs, as it removes on empty too.
        if (has && source.GetType() != HValue::kObject)
            object->SetProperty(member.GetText(), source);
        else
            object->RemoveProperty(member.GetText());
        return;
    }
    HString name = t.TokenName(0);
    if (has && IsSet(source))
        SetVariable(name.GetText(), source);
    else
        RemoveVariable(name.GetText());
}

// Finds the object named or returned by the tokens from first on. Null means that neither way gave
// one, which RunSet takes as a removal and RunVarSet as an empty local.
HObject* HScriptLine::EvaluateSourceObject(int first)
{
    const TokenList& t = *m_tokens;
    HObject* object = nullptr;
    if (t.GetCount() == first + 1)
        object = ResolveScriptObject(t.TokenName(first).GetText());
    if (object == nullptr) {
        // The call hands back a reference with a serial number, so the object is checked to be
        // still alive before its pointer is used. A dead one raises an exception instead of giving
        // null.
        const HValue& value = EvaluateCall(t.TokenAt(first), first + 1);
        if (value.GetType() == HValue::kObject)
            object = RequireLiveObject(value.GetObject(), value.GetObjectSerial());
    }
    return object;
}

// Token 1 is the target and token 3 the source. A member target is checked first, so that an
// unusable one returns before the source is evaluated.
void HScriptLine::RunSet()
{
    const TokenList& t = *m_tokens;
    const HString& target = t.TokenAt(1);
    HObject* owner = nullptr;
    HString member;
    bool isMember = Contains(target, '.');
    if (isMember) {
        owner = ResolveMemberTarget(target, member);
        if (owner == nullptr || member.IsEmpty() || member.GetAt(0) == '$')
            return;
    }
    HObject* object = t.TokenIs(3, "null") ? nullptr : EvaluateSourceObject(3);
    HString name = t.TokenName(1);
    // The word null and a source that yields no object have the same effect: the member or
    // variable is removed.
    if (object == nullptr) {
        if (isMember)
            owner->RemoveObject(member.GetText());
        else
            RemoveVariable(name.GetText());
        return;
    }
    // An object that ToRelation accepts is not stored as a member, and the member then keeps what
    // it had. A variable takes such an object.
    if (!isMember)
        SetVariableObject(name.GetText(), object);
    else if (ToRelation(object) == nullptr)
        owner->SetObject(member.GetText(), object);
}

// Accepts the same source forms as EvaluateSource, with the source at token 3, but the name is
// declared even when no form fits. A dotted name is refused, since a local is never a member.
void HScriptLine::RunVar()
{
    const TokenList& t = *m_tokens;
    HString name = t.TokenName(1);
    if (Contains(name, '.'))
        throw HServerException(ServerError::TemplateSyntax);
    const HString& token = t.TokenAt(3);
    HValue value;
    if (t.GetCount() == 4) {
        int found = 0;
        value = HValue(EvaluateScriptName(token.GetText(), found));
        if (value.IsEmpty() && Contains(token, '.'))
            value = HValue(EvaluateCall(token, 4));
    } else if (t.sign != 0 && m_compiledSum != nullptr) {
        value.SetInt(CompiledSumValue(m_compiledSum));
    } else if (t.sign != 0) {
        try {
            HEvalItems sum(kEvalPlain, 0);
            int position = 3;
            sum.Parse(t, position);
            value.SetInt(sum.GetIntValue());
        } catch (const HToolsException& e) {
            if (e.GetCode() != ServerError::TemplateSyntax)
                throw;
            // A sum that cannot be parsed leaves the value empty, and the name is then declared
            // without a value.
            value.Clear();
        }
    } else if (Contains(token, '.')) {
        value = HValue(EvaluateCall(token, 4));
    }
    if (IsSet(value)) {
        // DeclareLocal fails when the top frame is not a sub frame, so var with a value is a
        // syntax error outside a sub.
        if (!DeclareLocal(name.GetText(), value))
            throw HServerException(ServerError::TemplateSyntax);
    } else {
        DeclareLocalEmpty(name.GetText());
    }
}

// The object form of var: the extra word moves the name to token 2 and the source to token 4.
// Null, or a source without an object, declares the local empty.
void HScriptLine::RunVarSet()
{
    const TokenList& t = *m_tokens;
    HString name = t.TokenName(2);
    if (Contains(name, '.'))
        throw HServerException(ServerError::TemplateSyntax);
    HObject* object = t.TokenIs(4, "null") ? nullptr : EvaluateSourceObject(4);
    if (object == nullptr) {
        DeclareLocalEmpty(name.GetText());
        return;
    }
    if (!DeclareLocalObject(name.GetText(), object))
        throw HServerException(ServerError::TemplateSyntax);
}

// Gives a variable its default. A variable that already holds a plain value is left alone, so
// repeating the statement does not reset it.
void HScriptLine::RunInit()
{
    const TokenList& t = *m_tokens;
    HString name = t.TokenName(1);
    HValue* existing = LookupVariable(name.GetText());
    if (existing != nullptr && !existing->IsEmpty())
        return;
    HValue composed;
    // When ComposeDateFromArguments succeeds, the default in token 3 is not evaluated at all.
    if (ComposeDateFromArguments(name.GetText(), composed))
        return;
    int found = 0;
    SetVariable(name.GetText(), HValue(EvaluateScriptName(t.TokenAt(3).GetText(), found)));
}

// Steps a variable through the values listed from token 2 on. In "toggle x a b c" last is 4: x
// equal to a chooses token 3, b; x equal to b chooses token 4, c. The last value is not compared,
// so x equal to c, like an unlisted value, keeps chosen at 2 and goes back to a.
void HScriptLine::RunToggle()
{
    const TokenList& t = *m_tokens;
    HString name = t.TokenName(1);
    int last = t.GetCount() - 1;
    int chosen = 2;
    HValue* existing = LookupVariable(name.GetText());
    if (existing != nullptr) {
        // A copy, so that the comparison does not depend on a pointer into the variable store
        // while the candidates are evaluated.
        HValue current(*existing);
        for (int i = 2; i < last; i++) {
            HValue candidate;
            EvaluateArgument(candidate, t.TokenAt(i).GetText());
            if (current.Compare(candidate) == 0) {
                chosen = i + 1;
                break;
            }
        }
    } else {
        // Only a variable that does not exist yet can be composed from arguments. If that fails,
        // it starts with the first listed value.
        HValue composed;
        if (ComposeDateFromArguments(name.GetText(), composed))
            return;
    }
    HValue value;
    EvaluateArgument(value, t.TokenAt(chosen).GetText());
    SetVariable(name.GetText(), value);
}

// Adds 1, or the number in token 2, to an existing variable. A missing one is not created, and a
// name holding a local object counts as missing.
void HScriptLine::RunInc()
{
    const TokenList& t = *m_tokens;
    HString name = t.TokenName(1);
    HValue* existing = LookupVariable(name.GetText());
    if (existing == nullptr)
        return;
    // The sum is kept in 64 bits so that the addition itself does not overflow; storing it keeps
    // the low 32 bits. For example 2147483647 plus 1 is stored as -2147483648.
    int64_t sum = existing->GetInt();
    if (t.TokenIsEmpty(2)) {
        sum += 1;
    } else {
        int found = 0;
        sum += EvaluateScriptName(t.TokenAt(2).GetText(), found).GetInt();
    }
    SetVariableInt(name.GetText(), static_cast<int32_t>(sum));
}

// Runs the sub named by token 1, or, when that token is a variable, the sub named by its value. An
// unknown name is an error only when written directly; through a variable the statement does
// nothing.
int HScriptLine::RunCall()
{
    const TokenList& t = *m_tokens;
    HString name = t.TokenAt(1);
    bool indirect = t.TokenIsVariable(1);
    if (indirect)
        name = ValueToText(ResolveScriptPath(t.TokenName(1).GetText()));
    HScriptSub* sub = GetScriptSubMap().Find(name.GetText());
    if (sub == nullptr) {
        if (indirect)
            return kScriptGoOn;
        throw HServerException(ServerError::UnknownSub);
    }
    // Exit and continue end only the sub; abort goes on outward.
    return CallSub(sub, 2) == kScriptAbort ? kScriptAbort : kScriptGoOn;
}

// Evaluates the arguments from left to right before the sub is entered, so they see the caller's
// locals. In "call f a b" firstArgument is 2 and the sub gets a and b.
int HScriptLine::CallSub(HScriptSub* sub, int firstArgument)
{
    HArgs arguments;
    for (int i = firstArgument; i < m_tokens->GetCount(); i++) {
        HValue value;
        EvaluateArgument(value, m_tokens->TokenAt(i).GetText());
        arguments.Add(value);
    }
    return sub->Invoke(arguments);
}

// Tries an object method first, then, for a token without a dot, a sub. Only a method gives a
// result; after a sub, or when nothing matches, the caller gets the shared empty value.
const HValue& HScriptLine::EvaluateCall(const HString& token, int firstArgument)
{
    HString member;
    HObject* object = ResolveMemberTarget(token, member);
    if (object != nullptr && !member.IsEmpty())
        return CallObjectMethod(object, member, firstArgument);
    if (!Contains(token, '.')) {
        HString name = *token.GetText() == '$' ? token.MidFrom(1) : token;
        HScriptSub* sub = GetScriptSubMap().Find(name.GetText());
        if (sub == nullptr) {
            // A name that is no sub may be a request argument holding the name of one: with
            // handler set to Save, "$handler" runs the sub Save. Locals are not consulted, and an
            // unknown name is ignored.
            HProperty* argument = GetScriptHost().GetRequestArguments().Find(name.GetText(), nullptr);
            if (argument != nullptr) {
                HString text = ValueToText(argument->value);
                sub = GetScriptSubMap().Find(text.GetText());
            }
        }
        // A sub reached this way ends with its own result: an abort inside it
        // ends only the sub.
        if (sub != nullptr)
            CallSub(sub, firstArgument);
    }
    return HValue::GetEmptyValue();
}

// Handles the built-in container methods by container kind, argument count and name. What matches
// none of them goes to the object's own CallMethod, including a built-in name used with another
// number of arguments.
const HValue& HScriptLine::CallObjectMethod(HObject* object, const HString& member, int firstArgument)
{
    const TokenList& t = *m_tokens;
    int n = t.GetCount() - firstArgument;
    // The start can lie past the end: "set x =" has 3 tokens, its source is looked for at token 3
    // and arguments at token 4, which gives -1.
    if (n < 0)
        n = 0;
    // Three tokens are taken whatever the count, so TokenAt has to accept positions past the last
    // token. They are evaluated only in the branches that use them.
    const HString& t1 = t.TokenAt(firstArgument);
    const HString& t2 = t.TokenAt(firstArgument + 1);
    const HString& t3 = t.TokenAt(firstArgument + 2);
    auto valueOf = [](const HString& token) {
        HValue value;
        EvaluateArgument(value, token.GetText());
        return value;
    };
    auto integerOf = [](const HString& token) {
        int found = 0;
        return EvaluateScriptName(token.GetText(), found).GetInt();
    };
    auto objectOf = [](const HString& token) {
        // The temporary made by MidFrom lives until ResolveScriptObject returns, so its text
        // pointer stays valid during the call.
        return ResolveScriptObject(*token.GetText() == '$' ? token.MidFrom(1).GetText() : token.GetText());
    };
    const HValue& empty = HValue::GetEmptyValue();
    // The order sets which kind wins for an object that converts to several: vector, then
    // collection, then map. A record may also be a map, and then the map methods are tried first.
    HVector* vector = ToVector(object);
    HCollection* collection = vector == nullptr ? ToCollection(object) : nullptr;
    HMap* map = vector == nullptr && collection == nullptr ? ToMap(object) : nullptr;
    HRecordInterface* record = vector == nullptr && collection == nullptr ? ToRecord(object) : nullptr;

    // Converts again because the pointers above hide the lower kinds. Here a record comes before a
    // collection, so an object that is both has its fields removed and keeps its items.
    if (n == 0 && SameName(member, "RemoveAll")) {
        HRecordInterface* anyRecord = ToRecord(object);
        HCollection* anyCollection = ToCollection(object);
        HMap* anyMap = ToMap(object);
        if (vector) {
            vector->RemoveAll();
            return empty;
        }
        if (anyRecord) {
            anyRecord->RemoveAllFields();
            return empty;
        }
        if (anyCollection) {
            anyCollection->RemoveAll();
            return empty;
        }
        if (anyMap) {
            anyMap->Clear();
            return empty;
        }
    }
    if (vector != nullptr && n == 1) {
        if (SameName(member, "Add"))
            return vector->Add(valueOf(t1)), empty;
        // Replaces the contents with the non-empty lines of a text. "a\r\n\r\nb" gives two
        // entries, a and b: the middle line is only a carriage return, so its kept length is 0.
        if (SameName(member, "Set")) {
            // The text is built before RemoveAll, so the argument may itself depend on the old
            // contents of the vector.
            HString text = ValueToText(valueOf(t1));
            vector->RemoveAll();
            const char* p = text.GetText();
            while (*p) {
                const char* end = std::strchr(p, '\n');
                int length = end == nullptr ? static_cast<int>(std::strlen(p)) : static_cast<int>(end - p);
                int kept = length > 0 && p[length - 1] == '\r' ? length - 1 : length;
                if (kept > 0) {
                    HValue line;
                    line.SetText(p, kept);
                    vector->Add(line);
                }
                // Steps over the line feed when there is one. The last line has none, so adding
                // only its length lands on the terminating zero and ends the loop.
                p += end == nullptr ? length : length + 1;
            }
            return empty;
        }
        // Remove takes an index, while RemoveValue takes the value itself.
        if (SameName(member, "Remove"))
            return vector->RemoveAt(integerOf(t1)), empty;
        if (SameName(member, "RemoveValue"))
            return vector->RemoveValue(valueOf(t1)), empty;
        if (SameName(member, "Contains"))
            return vector->Contains(valueOf(t1)) ? GetScriptTrueValue() : GetScriptFalseValue();
    }
    if (collection != nullptr) {
        if (n == 0 && (SameName(member, "RemoveHead") || SameName(member, "RemoveTail"))) {
            if (SameName(member, "RemoveHead"))
                collection->RemoveHead();
            else
                collection->RemoveTail();
            return empty;
        }
        if (n == 0 && (SameName(member, "GetHead") || SameName(member, "GetTail"))) {
            HObject* end = SameName(member, "GetHead") ? collection->GetHead() : collection->GetTail();
            // The method returns a reference, so the object is put into a value from
            // NextScriptResult rather than a local one, which would be gone on return.
            return end != nullptr ? NextScriptResult().SetObject(end) : empty;
        }
        if (n == 1) {
            if (SameName(member, "Add") || SameName(member, "AddTail") || SameName(member, "AddHead")) {
                HPersist* persist = ToPersist(objectOf(t1));
                // An argument that does not resolve to a persistent object adds nothing and raises
                // no error here.
                if (persist != nullptr) {
                    if (SameName(member, "Add"))
                        collection->Add(persist);
                    else if (SameName(member, "AddTail"))
                        collection->AddTail(persist);
                    else
                        collection->AddHead(persist);
                }
                return empty;
            }
            // Items of a collection are named by object ID, not by index as in a vector.
            if (SameName(member, "Remove"))
                return collection->RemoveOID(static_cast<uint32_t>(integerOf(t1))), empty;
            if (SameName(member, "Contains"))
                return collection->ContainsOID(static_cast<uint32_t>(integerOf(t1))) ? GetScriptTrueValue()
                                                                                      : GetScriptFalseValue();
            // The argument gives the name of a repeated request argument whose values are the new
            // order. With item=7, item=3 and item=9 in the list, the name item yields 7, 3, 9.
            // Duplicates are passed on as they are, and no match passes an empty order.
            if (SameName(member, "OrderChange")) {
                int found = 0;
                HString name = ValueToText(EvaluateScriptName(t1.GetText(), found));
                std::vector<uint32_t> order;
                HProperties& args = GetScriptHost().GetRequestArguments();
                HPosition pos = args.GetHeadPosition();
                while (pos != nullptr) {
                    HProperty* item = args.GetNext(pos);
                    if (item->GetName().CompareNoCase(name.GetText()) == 0 &&
                        item->GetName().GetLength() == name.GetLength())
                        order.push_back(item->value.GetDWord());
                }
                collection->SetOrder(order);
                return empty;
            }
            uint32_t oid = static_cast<uint32_t>(integerOf(t1));
            if (SameName(member, "OrderUp"))
                return collection->MoveUp(oid), empty;
            if (SameName(member, "OrderDown"))
                return collection->MoveDown(oid), empty;
            if (SameName(member, "OrderTop"))
                return collection->MoveToHead(oid), empty;
            if (SameName(member, "OrderBottom"))
                return collection->MoveToTail(oid), empty;
        }
    }
    if (map != nullptr) {
        if (n == 1 && SameName(member, "Remove"))
            return map->RemoveKey(valueOf(t1)), empty;
        // Two arguments on a map end here whatever the method name, so neither the record methods
        // nor CallMethod are reached.
        if (n == 2) {
            if (SameName(member, "Put")) {
                HObject* target = objectOf(t2);
                // Only objects that ToPersist accepts are put into the map; others are skipped
                // silently.
                if (ToPersist(target) != nullptr)
                    map->Insert(valueOf(t1), target);
            } else if (SameName(member, "Remove")) {
                map->Remove(valueOf(t1), static_cast<uint32_t>(integerOf(t2)));
            }
            return empty;
        }
        if (n == 3 && SameName(member, "Rehash"))
            return map->Rekey(valueOf(t1), static_cast<uint32_t>(integerOf(t2)), valueOf(t3)), empty;
    }
    if (record != nullptr) {
        if (n == 1 && SameName(member, "Remove"))
            return record->RemoveField(integerOf(t1)), empty;
        // Gives the empty value, not the false value that Contains gives, when the field is empty.
        if (n == 1 && SameName(member, "Query"))
            return record->GetField(integerOf(t1)).GetType() != HValue::kEmpty ? GetScriptTrueValue() : empty;
        if (n == 2 && SameName(member, "Put"))
            return record->SetField(integerOf(t1), valueOf(t2)), empty;
    }
    // The arguments are evaluated in token order and passed on for the object to interpret.
    HArgs arguments;
    for (int i = firstArgument; i < t.GetCount(); i++)
        arguments.Add(valueOf(t.TokenAt(i)));
    return object->CallMethod(member.GetText(), arguments);
}
