/*
 * Turns the text of a page into Form objects by regular expressions and builds url-encoded post
 * bodies from them. ParseForms cuts out each form's markup and fills its controls through
 * Attribute and Flag, with entities already decoded. A test then changes values with Set, and Body
 * asks each control's Current for what to send and encodes it. The controls vector is the state
 * they share: Buttons and Named return pointers into it, which a Set that adds a control may
 * invalidate.
 */
#pragma once
// The forms of a rendered page as a browser reads them, and what it posts
// for one: every enabled control's current value (the selected options, a
// select without one its first option, the checked boxes and radio
// buttons, the text of a text area), and the pressed button. Enough HTML
// for the system's own pages: no nested forms, no scripts that change
// values.

#include <regex>
#include <string>
#include <vector>

#include "core/HString.h"
#include "core/TextEncoders.h"

namespace formtest {

// Decodes in a single pass from left to right, so decoded text is not decoded again: "&amp;lt;"
// gives "&lt;", not "<".
inline std::string Unescape(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const size_t end = text.find(';', i);
        // At most nine characters may stand between the ampersand and the semicolon. An ampersand
        // with no semicolon that near is plain text, as in "a=1&b=2".
        if (end == std::string::npos || end - i > 10) {
            out += text[i];
            continue;
        }
        const std::string entity = text.substr(i + 1, end - i - 1);
        std::string plain;
        if (entity == "quot")
            plain = "\"";
        else if (entity == "lt")
            plain = "<";
        else if (entity == "gt")
            plain = ">";
        else if (entity == "amp")
            plain = "&";
        else if (entity == "apos")
            plain = "'";
        else if (entity == "nbsp")
            plain = "\xC2\xA0";
        else if (!entity.empty() && entity[0] == '#') {
            // Both "&#x41;" and "&#65;" give 65: the hexadecimal form skips "#x", the decimal one
            // only "#".
            const unsigned long code = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X')
                                           ? std::stoul(entity.substr(2), nullptr, 16)
                                           : std::stoul(entity.substr(1));
            // The code becomes UTF-8 bytes: 0xE9 takes two, C3 A9, and 0x3042 takes three, E3 81
            // 82.
            if (code < 0x80) {
                plain = static_cast<char>(code);
            } else if (code < 0x800) {
                plain += static_cast<char>(0xC0 | (code >> 6));
                plain += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                plain += static_cast<char>(0xE0 | (code >> 12));
                plain += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                plain += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            // For an unknown entity only the ampersand is copied here; the following rounds copy
            // its name and semicolon unchanged.
            out += text[i];
            continue;
        }
        out += plain;
        // Stops on the semicolon, which the loop's own increment then steps over.
        i = end;
    }
    return out;
}

inline std::string Encode(const std::string& text)
{
    HString encoded(text.c_str());
    UrlEncode(encoded);
    return encoded.GetText();
}

// Without a value attribute, value holds the option's trimmed label.
struct Option {
    std::string value;
    bool selected = false;
};

// One type serves all four tags; fields that don't apply to a tag usually keep their defaults, and
// only a select gets options.
struct Control {
    std::string tag;   // input, select, textarea, button
    std::string type;  // the input's or button's type, lower case
    std::string name;
    std::string id;
    std::string value;  // an input's, button's or text area's value
    bool checked = false;
    bool disabled = false;
    bool multiple = false;
    std::vector<Option> options;

    bool IsButton() const
    {
        // Only buttons that post the form count. ParseForms gives a button tag without a type
        // "submit", so it is one of them.
        return (tag == "button" && type != "button" && type != "reset") ||
               (tag == "input" && (type == "submit" || type == "image"));
    }
    // A control that shows a value the user may change.
    bool ShowsValue() const
    {
        if (tag == "select" || tag == "textarea")
            return true;
        return tag == "input" && type != "hidden" && type != "submit" && type != "image" && type != "button" &&
               type != "reset" && type != "file";
    }
    // What the browser posts for it now: none, one or (a multiple select)
    // several values.
    std::vector<std::string> Current() const
    {
        // Buttons are left out here because Body adds the pressed one itself; otherwise the others
        // would be posted too.
        if (disabled || name.empty() || IsButton())
            return {};
        if (tag == "select") {
            std::vector<std::string> chosen;
            for (const Option& o : options)
                if (o.selected) {
                    chosen.push_back(o.value);
                    // If several options of a single select are marked, the first in page order
                    // wins.
                    if (!multiple)
                        break;
                }
            // A multiple select with nothing chosen posts nothing, so the fallback to the first
            // option is for single selects.
            if (chosen.empty() && !multiple && !options.empty())
                chosen.push_back(options.front().value);
            return chosen;
        }
        // An unchecked box leaves its name out of the body altogether, while an empty text field
        // still posts "name=".
        if (type == "checkbox" || type == "radio")
            return checked ? std::vector<std::string>{value.empty() ? "on" : value} : std::vector<std::string>{};
        if (type == "file")
            return {};
        return {value};
    }
};

struct Form {
    std::string open;  // the form's start tag
    std::string method;
    std::string id;
    std::string text;  // the markup between its tags
    std::vector<Control> controls;

    // The body a browser posts when button (null: none) is pressed.
    std::string Body(const Control* button = nullptr) const
    {
        std::string body;
        // The separator goes before every pair but the first, giving "a=1&b=2".
        auto add = [&](const std::string& name, const std::string& value) {
            body += (body.empty() ? "" : "&") + Encode(name) + "=" + Encode(value);
        };
        for (const Control& c : controls)
            for (const std::string& v : c.Current())
                add(c.name, v);
        // The button's pair comes last, wherever the button stands in the page; a button without a
        // name adds nothing.
        if (button != nullptr && !button->name.empty())
            add(button->name, button->value);
        return body;
    }
    // Disabled buttons are listed too, so a caller that cares must look at disabled.
    std::vector<const Control*> Buttons() const
    {
        std::vector<const Control*> buttons;
        for (const Control& c : controls)
            if (c.IsButton())
                buttons.push_back(&c);
        return buttons;
    }
    bool ShowsValues() const
    {
        for (const Control& c : controls)
            if (c.ShowsValue() && !c.name.empty())
                return true;
        return false;
    }
    // Returns the first match: for a group of radio buttons that is its first button, checked or
    // not.
    const Control* Named(const std::string& name) const
    {
        for (const Control& c : controls)
            if (c.name == name && !c.IsButton())
                return &c;
        return nullptr;
    }
    // What the user does to a control: chooses the option of this value,
    // checks the box or radio button of this value, types the text; a name
    // no control has is added, as a script would.
    void Set(const std::string& name, const std::string& to)
    {
        bool found = false;
        // Goes on after a match, because radio buttons share a name: setting "b" checks that
        // button and unchecks "a" in the same pass.
        for (Control& c : controls) {
            if (c.name != name || c.IsButton())
                continue;
            found = true;
            // A value that no option has clears the whole selection, after which a single select
            // posts its first option again.
            if (c.tag == "select")
                for (Option& o : c.options)
                    o.selected = o.value == to;
            else if (c.type == "checkbox" || c.type == "radio")
                c.checked = (c.value.empty() ? "on" : c.value) == to;
            else
                c.value = to;
        }
        // As a hidden input the new value is posted by Body and found by Hidden.
        if (!found) {
            Control added;
            added.tag = "input";
            added.type = "hidden";
            added.name = name;
            added.value = to;
            controls.push_back(added);
        }
    }
    // An empty result means either no such hidden input or one with an empty value.
    std::string Hidden(const std::string& name) const
    {
        for (const Control& c : controls)
            if (c.name == name && c.tag == "input" && c.type == "hidden")
                return c.value;
        return "";
    }
};

// Tries a double-quoted value, then an unquoted one, then the bare name; present tells an empty
// value from a missing attribute. The name is put into the pattern as it is, so it must hold no
// regex characters. The white space required before it keeps "type" from matching inside
// "data-type".
inline std::string Attribute(const std::string& tag, const char* name, bool* present = nullptr)
{
    const std::regex quoted(std::string("\\s") + name + "\\s*=\\s*\"([^\"]*)\"", std::regex::icase);
    std::smatch m;
    if (std::regex_search(tag, m, quoted)) {
        if (present != nullptr)
            *present = true;
        return Unescape(m[1].str());
    }
    const std::regex bare(std::string("\\s") + name + "\\s*=\\s*([^\\s>\"']+)", std::regex::icase);
    if (std::regex_search(tag, m, bare)) {
        if (present != nullptr)
            *present = true;
        return Unescape(m[1].str());
    }
    // The lookahead demands the end of the name, so "checked" is not found in "checkedby".
    const std::regex flag(std::string("\\s") + name + "(?=[\\s>/])", std::regex::icase);
    const bool has = std::regex_search(tag, flag);
    if (present != nullptr)
        *present = has;
    return "";
}

// Only presence counts: "disabled", an empty value and even disabled="false" all give true, as in
// HTML.
inline bool Flag(const std::string& tag, const char* name)
{
    bool present = false;
    Attribute(tag, name, &present);
    return present;
}

// Changes ASCII letters only, so the bytes of UTF-8 text stay intact whatever the locale.
inline std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

inline std::string Trim(const std::string& text)
{
    const size_t start = text.find_first_not_of(" \t\r\n");
    // Text of white space alone must return here, since substr would throw on a start of npos.
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

inline std::vector<Form> ParseForms(const std::string& page)
{
    std::vector<Form> forms;
    // A tag ends at the first ">", so attribute values are expected to have that character
    // escaped. The word boundary keeps longer tag names from matching.
    static const std::regex formTag("<form\\b[^>]*>", std::regex::icase);
    static const std::regex controlTag("<(input|select|/select|option|textarea|button)\\b[^>]*>", std::regex::icase);
    for (std::sregex_iterator it(page.begin(), page.end(), formTag), end; it != end; ++it) {
        Form form;
        form.open = (*it)[0].str();
        form.method = Lower(Attribute(form.open, "method"));
        form.id = Attribute(form.open, "id");
        const size_t start = static_cast<size_t>(it->position() + it->length());
        // A form without this end tag, which is matched in lower case, takes the rest of the page.
        const size_t close = page.find("</form>", start);
        form.text = page.substr(start, close == std::string::npos ? std::string::npos : close - start);
        // The match iterators point into this string, so form may be moved into the list only
        // after the loop below.
        const std::string& text = form.text;
        // The open select, by index: the list grows while options are read.
        size_t select = std::string::npos;
        for (std::sregex_iterator c(text.begin(), text.end(), controlTag), cend; c != cend; ++c) {
            const std::string tag = (*c)[0].str();
            const std::string kind = Lower((*c)[1].str());
            const size_t after = static_cast<size_t>(c->position() + c->length());
            if (kind == "/select") {
                select = std::string::npos;
                continue;
            }
            if (kind == "option") {
                // Options outside a select, such as those of a datalist, belong to no control and
                // are skipped.
                if (select == std::string::npos)
                    continue;
                Option option;
                // Needed because value="" posts an empty string, while an option without the
                // attribute posts its label, read up to the next tag.
                bool hasValue = false;
                option.value = Attribute(tag, "value", &hasValue);
                if (!hasValue)
                    option.value = Trim(Unescape(text.substr(after, text.find('<', after) - after)));
                option.selected = Flag(tag, "selected");
                form.controls[select].options.push_back(option);
                continue;
            }
            Control control;
            control.tag = kind;
            control.type = Lower(Attribute(tag, "type"));
            // The defaults for a missing type are filled in here, so that Current, IsButton and
            // ShowsValue can compare plain strings.
            if (kind == "input" && control.type.empty())
                control.type = "text";
            if (kind == "button" && control.type.empty())
                control.type = "submit";
            control.name = Attribute(tag, "name");
            control.id = Attribute(tag, "id");
            control.value = Attribute(tag, "value");
            control.checked = Flag(tag, "checked");
            control.disabled = Flag(tag, "disabled");
            control.multiple = Flag(tag, "multiple");
            if (kind == "textarea") {
                // Entities are decoded only after the line break is dropped, so a leading break
                // written as "&#10;" survives.
                std::string content = text.substr(after, text.find("</textarea>", after) - after);
                // The browser drops the one line break after the start tag.
                if (content.rfind("\r\n", 0) == 0)
                    content.erase(0, 2);
                else if (content.rfind('\n', 0) == 0)
                    content.erase(0, 1);
                control.value = Unescape(content);
            }
            form.controls.push_back(control);
            // Any other control also ends an open select, so a missing end tag cannot pass later
            // options to the wrong list.
            select = kind == "select" ? form.controls.size() - 1 : std::string::npos;
        }
        forms.push_back(std::move(form));
    }
    return forms;
}

}  // namespace formtest
