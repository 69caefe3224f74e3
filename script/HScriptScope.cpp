/*
 * Stores and finds the variables of the template language. Reads and writes ask the locals of the
 * top sub frame first; only a name not declared there goes on to the global stores, plain values
 * in the request arguments and objects in the reference map. Writing a global of one kind drops
 * the entry of that name in the other store. Object references carry a serial number, which is
 * checked when a variable is read as an object. Frames must be popped in reverse order, each with
 * the kind and owner it was pushed with.
 */
#include "script/HScriptScope.h"

#include "core/HException.h"
#include "objdb/HObject.h"
#include "script/HScriptHost.h"

// Changes only A to Z, whatever the locale, so other bytes must match exactly. A null name gives
// the empty key.
std::string ScriptNameKey(const char* name)
{
    std::string key(name == nullptr ? "" : name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// ---- global object variables ---------------------------------------------------

void HReferenceMap::Set(const char* name, HObject* object)
{
    // The serial is taken now, while the object is live; FindObjectVariable later compares against
    // it.
    m_cells[ScriptNameKey(name)] = Cell{object, HObject::SerialOf(object)};
}

HObject* HReferenceMap::Lookup(const char* name) const
{
    const Cell* cell = Find(name);
    return cell == nullptr ? nullptr : cell->object;
}

const HReferenceMap::Cell* HReferenceMap::Find(const char* name) const
{
    auto it = m_cells.find(ScriptNameKey(name));
    return it == m_cells.end() ? nullptr : &it->second;
}

void HReferenceMap::Remove(const char* name) { m_cells.erase(ScriptNameKey(name)); }

HReferenceMap& GetReferenceMap()
{
    static HReferenceMap map;
    return map;
}

// ---- scope stack -----------------------------------------------------------------

void HScriptScope::Push(int32_t kind, HScriptFlow* owner)
{
    // Checked before anything changes, so the push that would make frame 201 throws and leaves the
    // stack as it was.
    if (static_cast<int>(m_frames.size()) >= kMaxDepth)
        throw HServerException(ServerError::Failed);
    std::unique_ptr<HScriptScopeRegistry> frame;
    // Popped frames are reused. Their old locals are cleared here, not in Pop, so without this a
    // new call would start with the variables of an earlier one.
    if (!m_free.empty()) {
        frame = std::move(m_free.back());
        m_free.pop_back();
        frame->variables.clear();
    } else {
        frame = std::make_unique<HScriptScopeRegistry>();
    }
    frame->kind = kind;
    frame->owner = owner;
    m_frames.push_back(std::move(frame));
}

bool HScriptScope::Pop(int32_t kind, HScriptFlow* owner)
{
    // A mismatch leaves the stack untouched, so a caller cannot remove a frame that is not its
    // own.
    if (m_frames.empty() || m_frames.back()->kind != kind || m_frames.back()->owner != owner)
        return false;
    m_free.push_back(std::move(m_frames.back()));
    m_frames.pop_back();
    return true;
}

HScriptScopeRegistry* HScriptScope::TopSubFrame()
{
    if (m_frames.empty() || m_frames.back()->kind != kFrameSub)
        return nullptr;
    return m_frames.back().get();
}

namespace {

// A local keeps an object reference with the object's serial number, so
// that a later object made at the same address does not pass for it.
HValue WithSerial(const HValue& value)
{
    HValue stored(value);
    HObject* object = stored.GetObject();
    // A serial already present is kept: taking a new one could make a stale reference pass for a
    // later object at the same address.
    if (object != nullptr && stored.GetObjectSerial() == 0)
        stored.SetObject(object, HObject::SerialOf(object));
    return stored;
}

}  // namespace

// Without create it only overwrites a declared local, and false tells the caller to use the global
// stores. With create, false means that there is no sub frame on top.
bool HScriptScope::SetLocal(const char* name, const HValue& value, bool create)
{
    HScriptScopeRegistry* frame = TopSubFrame();
    if (frame == nullptr)
        return false;
    std::string key = ScriptNameKey(name);
    auto it = frame->variables.find(key);
    if (it == frame->variables.end()) {
        if (!create)
            return false;
        frame->variables.emplace(key, WithSerial(value));
        return true;
    }
    // The value may be the stored variable itself, in which case there is nothing to write.
    if (&it->second != &value)
        it->second = WithSerial(value);
    return true;
}

// The pointer leads into the frame. Adding other locals does not move it, but it must not be used
// after the frame is popped.
HValue* HScriptScope::GetLocal(const char* name)
{
    HScriptScopeRegistry* frame = TopSubFrame();
    if (frame == nullptr)
        return nullptr;
    auto it = frame->variables.find(ScriptNameKey(name));
    return it == frame->variables.end() ? nullptr : &it->second;
}

bool HScriptScope::ClearLocal(const char* name, bool create)
{
    if (m_frames.empty())
        return false;
    auto& variables = m_frames.back()->variables;
    std::string key = ScriptNameKey(name);
    auto it = variables.find(key);
    if (it == variables.end()) {
        if (!create)
            return false;
        variables.emplace(key, HValue());
        return true;
    }
    // The name stays declared with an empty value, so it goes on hiding a global of the same name.
    it->second.Clear();
    return true;
}

HScriptScope* GetScriptScope()
{
    static HScriptScope scope;
    return &scope;
}

// ---- variables ---------------------------------------------------------------------

HValue& FindOrAddScriptArgument(const char* name)
{
    HProperties& args = GetScriptHost().GetRequestArguments();
    HProperty* item = args.Find(name, nullptr);
    if (item == nullptr)
        item = args.AddNew(name);
    return item->value;
}

void RemoveScriptArgument(const char* name)
{
    HProperties& args = GetScriptHost().GetRequestArguments();
    HPosition pos = nullptr;
    // Find also fills in the position, which RemoveAt needs.
    if (args.Find(name, &pos) != nullptr)
        args.RemoveAt(pos);
}

void SortArguments() { GetScriptHost().GetRequestArguments().Sort(); }

HValue* LookupVariable(const char* name)
{
    HValue* local = GetScriptScope()->GetLocal(name);
    // A local object hides a plain global of that name: the answer is null, not the request
    // argument.
    if (local != nullptr)
        return local->GetType() == HValue::kObject ? nullptr : local;
    HProperty* item = GetScriptHost().GetRequestArguments().Find(name, nullptr);
    return item == nullptr ? nullptr : &item->value;
}

HObject* FindObjectVariable(const char* name)
{
    HValue* local = GetScriptScope()->GetLocal(name);
    // The reverse of LookupVariable: a plain local hides a global object of the same name.
    if (local != nullptr)
        return local->GetType() == HValue::kObject ? RequireLiveObject(local->GetObject(), local->GetObjectSerial())
                                                   : nullptr;
    const HReferenceMap::Cell* cell = GetReferenceMap().Find(name);
    return cell == nullptr ? nullptr : RequireLiveObject(cell->object, cell->serial);
}

HObject* RequireLiveObject(HObject* object, uint64_t serial)
{
    // A reference kept across a call that closed its database, whose
    // address a later object may have taken.
    if (object != nullptr && !HObject::IsLive(object, serial))
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return object;
}

void SetVariable(const char* name, const HValue& value)
{
    // The value may live in the store it is written to: copy it first.
    HValue copy(value);
    // A declared local takes the value even when it is empty, and the globals are then left alone.
    if (GetScriptScope()->SetLocal(name, copy, false))
        return;
    // An empty global is not stored but removed, so a later lookup finds no argument of that name
    // unless the list held a second one.
    if (copy.GetType() == HValue::kEmpty)
        RemoveScriptArgument(name);
    else
        FindOrAddScriptArgument(name) = copy;
    GetReferenceMap().Remove(name);
}

void SetVariableInt(const char* name, int32_t value)
{
    HValue number;
    number.SetInt(value);
    if (GetScriptScope()->SetLocal(name, number, false))
        return;
    FindOrAddScriptArgument(name) = number;
    GetReferenceMap().Remove(name);
}

// Both routes record a serial number: SetLocal through WithSerial for a local, and
// HReferenceMap::Set for a global.
void SetVariableObject(const char* name, HObject* object)
{
    HValue reference;
    reference.SetObject(object);
    if (GetScriptScope()->SetLocal(name, reference, false))
        return;
    RemoveScriptArgument(name);
    if (object != nullptr)
        GetReferenceMap().Set(name, object);
    else
        GetReferenceMap().Remove(name);
}

void RemoveVariable(const char* name)
{
    // A local is only emptied, not undeclared. The globals are touched only when no such local
    // exists.
    if (GetScriptScope()->ClearLocal(name, false))
        return;
    RemoveScriptArgument(name);
    GetReferenceMap().Remove(name);
}

// With create on, this declares the name in the current sub or overwrites it there, and never
// falls back to a global.
bool DeclareLocal(const char* name, const HValue& value) { return GetScriptScope()->SetLocal(name, value, true); }

void DeclareLocalEmpty(const char* name) { GetScriptScope()->ClearLocal(name, true); }

bool DeclareLocalObject(const char* name, HObject* object)
{
    HValue reference;
    reference.SetObject(object);
    return DeclareLocal(name, reference);
}
