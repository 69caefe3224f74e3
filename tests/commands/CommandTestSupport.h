#pragma once
// Shared pieces of the script command tests: Python as an outside oracle
// for the encodings pages hand to browsers and peers, and values made
// from their text forms.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/HDigest.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HPersist.h"
#include "tests/TestSupport.h"

namespace cmdtest {

// Runs python3 on the script with input written to a scratch file whose
// path is sys.argv[1]; what the script printed (trailing line feed removed),
// or "<python failed>".
inline std::string RunPython(const std::string& script, const std::string& input)
{
    lrtest::ScratchDir dir("lr-python");
    const std::string scriptPath = dir.File("check.py");
    const std::string inputPath = dir.File("input");
    lrtest::WriteFile(scriptPath, script);
    lrtest::WriteFile(inputPath, input);
    const std::string command = "python3 " + scriptPath + " " + inputPath;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "<python failed>";
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pclose(pipe) != 0)
        return "<python failed>";
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

inline HValue Typed(const char* text)
{
    HValue value;
    value.SetFromText(text, static_cast<int32_t>(std::string(text).size()));
    return value;
}

inline HValue Int(int32_t number)
{
    HValue value;
    value.SetInt(number);
    return value;
}

// The lower-case hex MD5 of a text, as user records keep passwords.
inline std::string Md5Hex(const std::string& text)
{
    HString out;
    GetMD5Hex(out, text.data(), static_cast<int>(text.size()));
    return out.GetText();
}

inline std::string TextOf(const HValue& value) { return value.GetText().GetText(); }

// Fills a new user database: its "Users" hold one user of that account and
// password.
inline void AddUserRecord(HDatabase& db, const char* account, const char* password)
{
    HPersist* users = db.CreateObject("Users");
    db.SetRootObject("Users", users);
    HPersist* user = db.CreateObject("User");
    user->SetPropertyCString("Account", account);
    user->SetPropertyCString("_md5", Md5Hex(password).c_str());
    static_cast<HCollection*>(users->GetInterface(kInterfaceCollection))->Add(user);
}

}  // namespace cmdtest
