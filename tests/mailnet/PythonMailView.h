#pragma once
// What Python's email package (policy.default) reads in mail files, through
// tests/mailnet/python_mail_view.py: the tests of the mail reader and of
// the mail page compare what lr shows with it.

#include <gtest/gtest.h>
#include <picojson.h>

#include <map>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace mailtest {

struct PythonAttachment {
    std::string name;
    std::string size;   // "-" for an enclosed message
    std::string bytes;  // "-" for an enclosed message
    // What Python tells of the part besides (not compared).
    std::string type, disposition, transferEncoding;
    bool isText = false;  // a text/plain part, decoded into text
    std::string text;
    bool operator==(const PythonAttachment& other) const
    {
        return name == other.name && size == other.size && bytes == other.bytes;
    }
};

inline std::ostream& operator<<(std::ostream& out, const PythonAttachment& a)
{
    return out << "{" << a.name << ", " << a.size << ", " << a.bytes.size() << " bytes}";
}

struct PythonMail {
    std::string subject, from, to, date, body;
    std::string bodyRaw;  // the body as decoded, line ends and all
    int bodyLeaf = -1;  // the body's place among the leaves (attachments and body in tree order)
    int htmlLeaf = -1;  // the same of the HTML body
    bool hasHtml = false;
    std::string html;
    bool hasDate = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, offsetMinutes = 0;
    std::vector<PythonAttachment> attachments;
};

inline std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Each file as Python reads it, by its path; every file is read by one run
// of that Python.
inline std::map<std::string, PythonMail> PythonMailViews(const std::vector<std::string>& paths,
                                                         const std::string& python = "python3")
{
    std::string command = python + " '" LR_SOURCE_DIR "/tests/mailnet/python_mail_view.py'";
    for (const std::string& path : paths)
        command += " '" + path + "'";
    const std::string out = lrtest::CommandOutput(command);
    picojson::value parsed;
    const std::string error = picojson::parse(parsed, out);
    std::map<std::string, PythonMail> views;
    if (!error.empty() || !parsed.is<picojson::object>()) {
        ADD_FAILURE() << "python said: " << error << out;
        return views;
    }
    // A place among the leaves; -1 for none.
    auto place = [](const picojson::value& v) { return v.is<double>() ? static_cast<int>(v.get<double>()) : -1; };
    auto text = [](const picojson::value& v) { return v.is<std::string>() ? v.get<std::string>() : std::string(); };
    for (const auto& [path, value] : parsed.get<picojson::object>()) {
        PythonMail mail;
        mail.subject = text(value.get("subject"));
        mail.from = text(value.get("from"));
        mail.to = text(value.get("to"));
        mail.date = text(value.get("date"));
        mail.body = text(value.get("body"));
        mail.bodyRaw = text(value.get("body_raw"));
        mail.bodyLeaf = place(value.get("body_leaf"));
        mail.htmlLeaf = place(value.get("html_leaf"));
        mail.hasHtml = value.get("html").is<std::string>();
        mail.html = text(value.get("html"));
        if (value.get("date_time").is<picojson::array>()) {
            const picojson::array& when = value.get("date_time").get<picojson::array>();
            int* fields[] = {&mail.year, &mail.month, &mail.day, &mail.hour, &mail.minute, &mail.offsetMinutes};
            for (size_t i = 0; i < when.size() && i < 6; i++)
                *fields[i] = when[i].is<double>() ? static_cast<int>(when[i].get<double>()) : 0;
            mail.hasDate = true;
        }
        if (value.get("attachments").is<picojson::array>())
            for (const picojson::value& a : value.get("attachments").get<picojson::array>()) {
                const bool enclosed = a.get("size").is<picojson::null>();
                PythonAttachment part;
                part.name = text(a.get("name"));
                part.size = enclosed ? "-" : std::to_string(static_cast<long>(a.get("size").get<double>()));
                part.bytes = enclosed ? "-" : FromHex(text(a.get("hex")));
                part.type = text(a.get("type"));
                part.disposition = text(a.get("disposition"));
                part.transferEncoding = text(a.get("cte"));
                part.isText = a.get("text").is<std::string>();
                part.text = text(a.get("text"));
                mail.attachments.push_back(part);
            }
        views[path] = mail;
    }
    return views;
}

inline PythonMail PythonMailView(const std::string& path) { return PythonMailViews({path})[path]; }

}  // namespace mailtest
