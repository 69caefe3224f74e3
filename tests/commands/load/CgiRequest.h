#pragma once
// One request to the program linked as <dir>/lr.exe, as a web server runs
// it: a POST's body on standard input, a GET's as its query string.

#include <map>
#include <string>

#include "tests/server/ServerTestSupport.h"

namespace loadtest {

inline lrtest::ProgramResult CgiRequest(const std::string& dir, const std::string& method, const std::string& body,
                                        const std::string& cookie, std::map<std::string, std::string> env = {})
{
    env.insert({{"REQUEST_METHOD", method},
                {"SERVER_NAME", "127.0.0.1"},
                {"SERVER_PORT", "18999"},
                {"SCRIPT_NAME", "/lr/lr.exe"},
                {"REMOTE_ADDR", "127.0.0.1"},
                {"X_KORVEL_LUMARIND_USER_DIR", dir}});
    if (method == "POST") {
        env["QUERY_STRING"] = "";
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
    } else {
        env["QUERY_STRING"] = body;
    }
    if (!cookie.empty())
        env["HTTP_COOKIE"] = cookie;
    return lrtest::RunProgram(dir + "/lr.exe", env, method == "POST" ? body : "");
}

// A settings form of a mail application posted with "rw=1": it stores the
// posted Note in the system's file and the posted Comment on the mail (Type,
// MID, DBID), and answers "settled=[<the mail's subject>]".
inline constexpr const char* kSettingsFormPage =
    "'$System.lr.Note = $Note\n'set $top = $Command.Mail.GetMailTop $BS\n'$Command.Mail.AddComment\n"
    "'set $d = $Command.Mail.GetReceivedMailData $BS $MID $DBID\nsettled=[$d.Subject]\n";

}  // namespace loadtest
