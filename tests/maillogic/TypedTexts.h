#pragma once
// The texts a user may type, for the tests that send them on each road
// into the private Postfix (LocalPostfix.h) and read back what arrived with
// Python's email module and with glibc's iconv (sent-mail-parts.py).

#include <gtest/gtest.h>
#include <picojson.h>

#include <string>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/TextEncoders.h"
#include "mailnet/CSendSmtpMail.h"
#include "tests/maillogic/MailFacts.h"

namespace sendtest {

struct TypedText {
    std::string typed;
    std::string inJis;  // as an ISO-2022-JP part carries it; empty: as typed
    bool jis;           // ISO-2022-JP carries it
};

inline const std::vector<TypedText>& TypedTexts()
{
    static const std::vector<TypedText> texts = [] {
        std::string longLine;
        for (int i = 0; i < 1500; ++i)
            longLine += "あ";
        const std::string mixed = std::string("--") + CSendSmtpMail::kMixedBoundary;
        const std::string alternative = std::string("--") + CSendSmtpMail::kAlternativeBoundary;
        return std::vector<TypedText>{
            {"漢字とかなの本文です。", "", true},
            {"ｱｲｳｶﾞﾊﾟｰ｡ ﾞ", "アイウガパー。 ゛", true},
            {longLine, "", true},
            {std::string(1500, 'x'), "", true},
            {mixed + "\n" + alternative + "\n" + mixed + "--", "", true},
            {"NEC ① ㈱ ⅰ", "", false},
            {"IBM 纊 髙", "", false},
            {"JIS X 0212 丂 鼖", "", false},
            {"絵文字 😀", "", false},
        };
    }();
    return texts;
}

// The texts of the table (only those ISO-2022-JP carries, or all), one
// after the other on lines of their own, as one body.
inline std::string TypedBody(bool jisOnly)
{
    std::string body;
    for (const TypedText& t : TypedTexts())
        if (t.jis || !jisOnly)
            body += t.typed + "\n";
    return body;
}

// The bytes in Base64 lines of 76 characters, as a mail body carries them.
inline std::string Base64Lines(const std::string& bytes)
{
    HByteBuffer out;
    Base64Encode(out, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    const std::string text(out.data != nullptr ? reinterpret_cast<const char*>(out.data) : "", out.length);
    std::string lines;
    for (size_t at = 0; at < text.size(); at += 76)
        lines += text.substr(at, 76) + "\r\n";
    return lines;
}

// The parts of a delivered file, checked: no defects anywhere, and every
// text part decodes strictly in its charset, by Python and by iconv alike.
inline picojson::array CheckedParts(const std::string& file)
{
    picojson::object facts = Parts(file);
    EXPECT_TRUE(facts["defects"].is<picojson::array>() && facts["defects"].get<picojson::array>().empty())
        << picojson::value(facts).serialize().substr(0, 2000);
    if (!facts["parts"].is<picojson::array>())
        return picojson::array();
    const picojson::array parts = facts["parts"].get<picojson::array>();
    for (const picojson::value& value : parts) {
        picojson::object part = value.get<picojson::object>();
        if (!part["text"].is<std::string>())
            continue;
        EXPECT_TRUE(part["strict"].get<bool>()) << part["text"].get<std::string>().substr(0, 400);
        EXPECT_EQ(part["iconv"].get<std::string>(), part["text"].get<std::string>());
    }
    return parts;
}

// Whether the text of a part holds every text of the table (those
// ISO-2022-JP carries, or all), each on lines of its own, as its charset
// carries it; the missing ones are added to the failure message.
inline void ExpectTypedTexts(picojson::object part, bool jisOnly, const std::string& where = "")
{
    const std::string charset = part["charset"].is<std::string>() ? part["charset"].get<std::string>() : "";
    const std::string text = "\n" + part["text"].get<std::string>() + "\n";
    for (const TypedText& t : TypedTexts()) {
        if (jisOnly && !t.jis)
            continue;
        const std::string expected = charset == "iso-2022-jp" && !t.inJis.empty() ? t.inJis : t.typed;
        EXPECT_NE(text.find("\n" + expected + "\n"), std::string::npos)
            << where << " (" << charset << ") lacks " << expected.substr(0, 60) << " in\n" << text.substr(0, 3000);
    }
}

}  // namespace sendtest
