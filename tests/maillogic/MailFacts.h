#pragma once
// What Python's email module reads in a delivered mail file (mail-facts.py),
// for the tests that send through the private Postfix.

#include <gtest/gtest.h>
#include <picojson.h>
#include <strings.h>

#include <cstdio>
#include <string>

namespace sendtest {

// The JSON object one of the Python readers prints for the file: the
// script (in tests/maillogic) and its arguments after the file.
inline picojson::object PythonJson(const std::string& script, const std::string& file,
                                   const std::string& arguments = "")
{
    const std::string command =
        std::string("python3 ") + LR_SOURCE_DIR + "/tests/maillogic/" + script + " '" + file + "' " + arguments;
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    picojson::value value;
    const std::string error = picojson::parse(value, out);
    EXPECT_TRUE(error.empty()) << error << out;
    return value.is<picojson::object>() ? value.get<picojson::object>() : picojson::object();
}

// What Python's email module reads in the file (mail-facts.py).
inline picojson::object Facts(const std::string& file, const std::string& marker = "")
{
    return PythonJson("mail-facts.py", file, "'" + marker + "'");
}

// Every leaf part of the file as Python's email module (policy.default)
// reads it, with the defects of all parts (sent-mail-parts.py).
inline picojson::object Parts(const std::string& file)
{
    return PythonJson("sent-mail-parts.py", file);
}

// The raw value of the first header of that name, or "<none>".
inline std::string Header(picojson::object& facts, const std::string& name)
{
    for (const auto& pair : facts["headers"].get<picojson::array>()) {
        const auto& entry = pair.get<picojson::array>();
        if (strcasecmp(entry[0].get<std::string>().c_str(), name.c_str()) == 0)
            return entry[1].get<std::string>();
    }
    return "<none>";
}

}  // namespace sendtest
