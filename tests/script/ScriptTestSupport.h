#pragma once
// A fixture for running template texts: a registered host with its own
// request arguments, a system object made of transient objects, a scratch
// template directory, and the output sink buffered so that a run's output
// can be read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HString.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "objdb/HTmpObject.h"
#include "objdb/HVector.h"
#include "script/HScript.h"
#include "script/HScriptHost.h"
#include "script/HScriptItem.h"
#include "script/HScriptScope.h"
#include "script/ScriptNames.h"
#include "tests/TestSupport.h"

namespace lrtest {

// A transient object with script methods: "Echo" answers its arguments
// joined by "|", "Self" an object reference to itself, "Calls" how many
// methods ran; every call is recorded.
class ScriptObject : public HTmpObject {
public:
    const HValue& CallMethod(const char* name, HArgs& arguments) override
    {
        std::string call = name;
        for (int i = 0; i < arguments.GetCount(); i++)
            call += std::string(i == 0 ? ":" : "|") + ValueToText(arguments.GetAt(i)).GetText();
        calls.push_back(call);
        if (HString(name).CompareNoCase("Echo") == 0) {
            std::string joined;
            for (int i = 0; i < arguments.GetCount(); i++)
                joined += std::string(i == 0 ? "" : "|") + ValueToText(arguments.GetAt(i)).GetText();
            return m_result.SetText(joined.c_str());
        }
        if (HString(name).CompareNoCase("Self") == 0)
            return m_result.SetObject(this);
        if (HString(name).CompareNoCase("Calls") == 0)
            return m_result.SetInt(static_cast<int32_t>(calls.size()));
        return HValue::GetEmptyValue();
    }

    std::vector<std::string> calls;

private:
    HValue m_result;
};

// A vector of values that answers GetAt, Contains and RemoveAt.
class ScriptVector : public HTmpObject, public HVector, public HVectorIterator {
public:
    void* GetInterface(int kind) override
    {
        return kind == kInterfaceVector ? static_cast<HVector*>(this) : HTmpObject::GetInterface(kind);
    }
    int GetCount() override { return static_cast<int>(values.size()); }
    int IsEmpty() override { return values.empty() ? 1 : 0; }
    int Add(const HValue& value) override { return values.emplace_back(value), 1; }
    int RemoveAt(int index) override
    {
        if (index < 0 || index >= GetCount())
            return 0;
        values.erase(values.begin() + index);
        return 1;
    }
    void RemoveAll() override { values.clear(); }
    int Contains(const HValue& value) override
    {
        for (const HValue& v : values)
            if (v.Compare(value) == 0)
                return 1;
        return 0;
    }
    const HValue& GetAt(int index) override
    {
        return index >= 0 && index < GetCount() ? values[static_cast<size_t>(index)] : HValue::GetEmptyValue();
    }
    HVectorIterator* GetIterator() override { return m_next = 0, this; }
    int HasNext() override { return m_next < values.size() ? 1 : 0; }
    const HValue& GetNext() override { return values[m_next++]; }

    std::vector<HValue> values;

private:
    size_t m_next = 0;
};

class TestScriptHost : public HScriptHost {
public:
    HObject* GetSystem() override { return system; }
    int GetOutputMode() override { return outputMode; }
    void WriteFooter() override
    {
        footerCalls++;
        WriteOutput("[footer]");
    }
    bool AreDefaultHeadersWritten() override { return headersWritten; }
    bool GetAlertInclude(HString& name) override
    {
        if (alert.empty())
            return false;
        name = alert.c_str();
        return true;
    }
    int64_t GetDiskFreeBytes() override { return diskFree; }
    HDateTime GetRequestDateTime() override { return now; }

    HObject* system = nullptr;
    int outputMode = kScriptOutputHtml;
    int footerCalls = 0;
    bool headersWritten = false;
    std::string alert;
    int64_t diskFree = -1;
    HDateTime now{HDate(2016, 3, 15), HTime(10, 30, 0)};
};

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_.system = &system_;
        host_.SetTemplateDirectory(dir_.Path().c_str());
        SetScriptHost(&host_);
        SetOutputBuffering(1, 0);
        ClearOutputBuffer();
        GetScriptSubMap().RemoveAll();
        GetReferenceMap().RemoveAll();
    }

    void TearDown() override
    {
        ClearOutputBuffer();
        SetOutputBuffering(0, 0);
        GetScriptSubMap().RemoveAll();
        GetReferenceMap().RemoveAll();
        SetScriptHost(nullptr);
    }

    // Reads and runs the template text as a page; the output it wrote.
    std::string Run(const std::string& text)
    {
        HScript script;
        script.LoadText(text.c_str());
        script.Run();
        return Output();
    }

    std::string Output()
    {
        HString text;
        GetOutputBufferText(text);
        ClearOutputBuffer();
        return text.GetText();
    }

    // A request argument typed from its text, as the request reading types it.
    void Arg(const char* name, const char* text)
    {
        HProperty* item = host_.GetRequestArguments().AddNew(name);
        item->value.SetFromText(text, static_cast<int>(std::string(text).size()));
    }
    bool HasArg(const char* name) { return host_.GetRequestArguments().Find(name, nullptr) != nullptr; }
    std::string ArgText(const char* name)
    {
        HProperty* item = host_.GetRequestArguments().Find(name, nullptr);
        return item == nullptr ? "<none>" : ValueToText(item->value).GetText();
    }
    void Template(const std::string& name, const std::string& text) { WriteFile(dir_.File(name), text); }

    ScratchDir dir_{"lr-script"};
    TestScriptHost host_;
    ScriptObject system_;
};

}  // namespace lrtest
