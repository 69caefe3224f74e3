#pragma once
// The variables of the template language. Three stores:
//   - the request arguments (the host's list): the global plain variables;
//   - HReferenceMap: global object variables, name -> object (not owned, not
//     counted: a variable must not outlive its object);
//   - HScriptScope: a stack of frames holding the locals of sub calls. Only
//     the top frame is seen, and only when it is a sub frame; an include
//     frame on top hides every local.
// Names compare ignoring ASCII case and are given without the "$".

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"

class HObject;
class HScriptFlow;

enum HScriptFrameKind : int32_t { kFrameSub = 1, kFrameInclude = 2 };

// The key under which a name is kept: ASCII letters lowered.
std::string ScriptNameKey(const char* name);

class HReferenceMap {
public:
    // The object and the serial number it had when it was set (see
    // HObject::IsLive).
    struct Cell {
        HObject* object = nullptr;
        uint64_t serial = 0;
    };
    // Sets the name to the object (a live one, or null), recording its
    // serial number.
    void Set(const char* name, HObject* object);
    // The object of a name, or null.
    HObject* Lookup(const char* name) const;
    // The cell of a name, or null.
    const Cell* Find(const char* name) const;
    void Remove(const char* name);
    void RemoveAll() { m_cells.clear(); }

private:
    std::map<std::string, Cell> m_cells;
};

HReferenceMap& GetReferenceMap();

class HScriptScopeRegistry {
public:
    std::map<std::string, HValue> variables;
    int32_t kind = kFrameSub;
    HScriptFlow* owner = nullptr;
};

class HScriptScope {
public:
    // Sub calls and includes nest at most this deep: a template that calls or
    // includes itself without end fails with HServerException 101 instead of
    // running the process out of stack.
    static constexpr int kMaxDepth = 200;

    void Push(int32_t kind, HScriptFlow* owner);
    // Pops only when the top frame has that kind and owner.
    bool Pop(int32_t kind, HScriptFlow* owner);
    bool SetLocal(const char* name, const HValue& value, bool create);
    HValue* GetLocal(const char* name);
    bool ClearLocal(const char* name, bool create);
    int GetDepth() const { return static_cast<int>(m_frames.size()); }

private:
    HScriptScopeRegistry* TopSubFrame();

    std::vector<std::unique_ptr<HScriptScopeRegistry>> m_frames;
    std::vector<std::unique_ptr<HScriptScopeRegistry>> m_free;
};

HScriptScope* GetScriptScope();

// Pushes a frame for the lifetime of the guard, popping it also when an
// exception passes.
class HScriptScopeGuard {
public:
    HScriptScopeGuard(int32_t kind, HScriptFlow* owner) : m_kind(kind), m_owner(owner)
    {
        GetScriptScope()->Push(kind, owner);
    }
    ~HScriptScopeGuard() { GetScriptScope()->Pop(m_kind, m_owner); }
    HScriptScopeGuard(const HScriptScopeGuard&) = delete;
    HScriptScopeGuard& operator=(const HScriptScopeGuard&) = delete;

private:
    int32_t m_kind;
    HScriptFlow* m_owner;
};

HValue* LookupVariable(const char* name);
// HServerException 501 for an object that has been deleted since.
HObject* FindObjectVariable(const char* name);
// The object, when it is the live object that had the serial number (0:
// any live object at its address); HServerException 501 otherwise.
HObject* RequireLiveObject(HObject* object, uint64_t serial = 0);
void SetVariable(const char* name, const HValue& value);
void SetVariableInt(const char* name, int32_t value);
void SetVariableObject(const char* name, HObject* object);
void RemoveVariable(const char* name);
bool DeclareLocal(const char* name, const HValue& value);
void DeclareLocalEmpty(const char* name);
bool DeclareLocalObject(const char* name, HObject* object);

// The first request argument of a name, added (empty) when missing.
HValue& FindOrAddScriptArgument(const char* name);
// Removes the first request argument of a name.
void RemoveScriptArgument(const char* name);
// Sorts the request arguments by name (sortarguments).
void SortArguments();
