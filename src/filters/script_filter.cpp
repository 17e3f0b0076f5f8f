#include "filters/script_filter.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "forms/form_controls.h"
#include "html/html_token.h"
#include "html/js_tokenizer.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// An attribute's value, with a bare attribute (no value) taken as empty.
std::string valueOf(const HtmlTag& tag, std::string_view name) {
    const std::string& value = tag.attribute(name);
    return value == HtmlTag::kNoValue ? std::string() : value;
}

bool isPunctuation(const JsToken& token, char c) {
    return token.kind == JsToken::kPunctuation && token.text.size() == 1 && token.text[0] == c;
}

// The named references that stand for ASCII characters (all there are: the only ones
// that can change what a URL's scheme or a string literal reads as), and "nbsp".
struct NamedReference {
    std::string_view name;
    char character;
};
constexpr std::array<NamedReference, 46> kNamedReferences = {{
    {"amp", '&'},
    {"AMP", '&'},
    {"lt", '<'},
    {"LT", '<'},
    {"gt", '>'},
    {"GT", '>'},
    {"quot", '"'},
    {"QUOT", '"'},
    {"apos", '\''},
    {"Tab", '\t'},
    {"NewLine", '\n'},
    {"colon", ':'},
    {"sol", '/'},
    {"bsol", '\\'},
    {"lpar", '('},
    {"rpar", ')'},
    {"semi", ';'},
    {"comma", ','},
    {"period", '.'},
    {"excl", '!'},
    {"num", '#'},
    {"dollar", '$'},
    {"percnt", '%'},
    {"plus", '+'},
    {"equals", '='},
    {"quest", '?'},
    {"commat", '@'},
    {"lsqb", '['},
    {"lbrack", '['},
    {"rsqb", ']'},
    {"rbrack", ']'},
    {"lowbar", '_'},
    {"UnderBar", '_'},
    {"grave", '`'},
    {"DiacriticalGrave", '`'},
    {"lcub", '{'},
    {"lbrace", '{'},
    {"rcub", '}'},
    {"rbrace", '}'},
    {"verbar", '|'},
    {"vert", '|'},
    {"VerticalLine", '|'},
    {"ast", '*'},
    {"midast", '*'},
    {"Hat", '^'},
    {"nbsp", '\xA0'},
}};

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
// What a named reference that is not in the table stands for: some character beyond
// ASCII.
constexpr std::uint32_t kOtherCharacter = 0xFFFFFFFF;

// The character reference at text[at] (an "&"): its code point and length. False when the
// "&" starts none and is itself. A named reference that is not in the table gives
// kOtherCharacter.
bool readReference(std::string_view text, std::size_t at, std::uint32_t& code,
                   std::size_t& length) {
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        const std::size_t digits = i;
        std::uint64_t value = 0;
        while (i < text.size() && (hex ? isHexDigit(text[i]) : isDigit(text[i]))) {
            const char c = text[i++];
            const int digit = isDigit(c) ? c - '0' : toLowerChar(c) - 'a' + 10;
            if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        }
        if (i == digits) return false;
        if (i < text.size() && text[i] == ';') ++i;
        code = value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)
                   ? kReplacementCharacter
                   : static_cast<std::uint32_t>(value);
        length = i - at;
        return true;
    }
    while (i < text.size() && isLetterOrDigit(text[i])) ++i;
    if (i == at + 1) return false;
    const std::string_view name = text.substr(at + 1, i - at - 1);
    const bool closed = i < text.size() && text[i] == ';';
    for (const NamedReference& reference : kNamedReferences) {
        if (closed && reference.name == name) {
            code = static_cast<unsigned char>(reference.character);
            length = i + 1 - at;
            return true;
        }
    }
    code = kOtherCharacter;
    length = i - at;
    return true;
}

bool isSchemeCharacter(std::uint32_t c) {
    // kOtherCharacter included.
    return c < 0x80 && (isLetterOrDigit(static_cast<char>(c)) || c == '+' || c == '-' || c == '.');
}

bool looksLikeUrl(const std::string& text) {
    if (text.size() < 4 || text.find(' ') != std::string::npos ||
        text.find('.') == std::string::npos)
        return false;
    const std::string lower = toLower(text);
    if (lower.starts_with("http://") || lower.starts_with("https://")) return true;
    for (std::string_view end : {".html", ".htm", ".php", ".pl", ".asp"})
        if (lower.ends_with(end)) return true;
    for (std::string_view part : {".php?", ".pl?", ".asp?"})
        if (lower.find(part) != std::string::npos) return true;
    return false;
}

void appendHexEscape(std::string& out, std::uint32_t c) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
}

void appendUnicodeEscape(std::string& out, std::uint32_t unit) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Appends one character of a string literal's content.
void appendScriptCharacter(std::string& out, std::uint32_t c) {
    if (c >= 0x80) {
        if (c > 0xFFFF) {
            c -= 0x10000;
            appendUnicodeEscape(out, 0xD800 + (c >> 10));
            appendUnicodeEscape(out, 0xDC00 + (c & 0x3FF));
        } else {
            appendUnicodeEscape(out, c);
        }
        return;
    }
    // The quotes and the backslash would end or change the literal, line ends and
    // controls would end it, and the characters that HTML reads would be taken as markup
    // or references in the attribute.
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '\'' || c == '"' || c == '&' || c == '<' ||
        c == '>')
        appendHexEscape(out, c);
    else
        out += static_cast<char>(c);
}

std::string openWindowHandler(const ScriptLink& link) {
    return "window.open('" + scriptStringOf(link.url) + "','" + scriptStringOf(link.target) +
           "','');return false;";
}

std::string goToHandler(const ScriptLink& link) {
    return "window.location='" + scriptStringOf(link.url) + "';return false;";
}

// The functions that harmless handlers call, with the most arguments each may take.
struct HarmlessCall {
    std::string_view name;
    int arguments;
};
constexpr std::array<HarmlessCall, 7> kHarmlessCalls = {{
    {"alert", 1},
    {"history.go", 1},
    {"print", 0},
    {"history.back", 0},
    {"close", 0},
    {"focus", 0},
    {"addbookmark", 0},
}};

// The most arguments a harmless call of the name takes; -1 when the name is none.
int harmlessArguments(std::string_view name) {
    for (const HarmlessCall& call : kHarmlessCalls) {
        if (name == call.name) return call.arguments;
        if (name.size() > call.name.size() && name.ends_with(call.name) &&
            name[name.size() - call.name.size() - 1] == '.')
            return call.arguments;
    }
    return -1;
}

class ScriptStage : public HtmlStage {
public:
    ScriptStage(const FilterContext& context, std::string filterName, bool logging,
                bool removeScripts, bool removeApplets, bool removeObjects)
        : HtmlStage(context, std::move(filterName), logging),
          removeScripts_(removeScripts),
          removeApplets_(removeApplets),
          removeObjects_(removeObjects) {}

protected:
    bool produceToken(HtmlTokenPtr& token) override {
        while (pullToken(token)) {
            if (token->kind() != HtmlToken::kTag) {
                if (insideRemoved()) continue;
                return true;
            }
            auto& tag = static_cast<HtmlTag&>(*token);
            bool removes = false;
            int* counter = counterOf(tag.name(), removes);
            if (tag.isStartTag()) {
                if (counter != nullptr) {
                    if (removes && *counter == 0 && logging()) logAction("deleted", tag.toText());
                    ++*counter;
                }
                if (removeScripts_ && scripts_ == 0) rewrite(tag);
            }
            const bool inside = insideRemoved();
            // A stray end tag does not count: it would let the next element of its kind
            // through.
            if (counter != nullptr && tag.closing() != HtmlTag::kStartTag && *counter > 0)
                --*counter;
            if (inside) continue;
            return true;
        }
        return false;
    }

private:
    int* counterOf(const std::string& name, bool& removes) {
        if (name == "script") {
            removes = removeScripts_;
            return &scripts_;
        }
        if (name == "applet") {
            removes = removeApplets_;
            return &applets_;
        }
        if (name == "object") {
            removes = removeObjects_;
            return &objects_;
        }
        return nullptr;
    }

    bool insideRemoved() const {
        return (removeScripts_ && scripts_ > 0) || (removeApplets_ && applets_ > 0) ||
               (removeObjects_ && objects_ > 0);
    }

    // Whether rewriteScriptedTag has anything to look at: a link, or an event handler.
    static bool mayRewrite(const HtmlTag& tag) {
        if (tag.name() == "a" && tag.hasAttribute("href")) return true;
        for (int i = 0; i < tag.attributeCount(); ++i)
            if (tag.attributeAt(i).name().starts_with("on")) return true;
        return false;
    }

    void rewrite(HtmlTag& tag) {
        if (!mayRewrite(tag)) return;
        // The tag's text is made only for a record that is written.
        std::string before = logging() ? tag.toText() : std::string();
        if (!rewriteScriptedTag(tag) || !logging()) return;
        std::string after = tag.toText();
        if (after != before) logAction("changed", before, "to", after);
    }

    bool removeScripts_;
    bool removeApplets_;
    bool removeObjects_;
    int scripts_ = 0;
    int applets_ = 0;
    int objects_ = 0;
};

}  // namespace

bool isScriptUrl(std::string_view url) {
    std::size_t at = 0;
    // Browsers drop blanks and control bytes in front of a URL, and tabs and line ends
    // anywhere in it.
    while (at < url.size() && static_cast<unsigned char>(url[at]) <= 0x20) ++at;
    std::string scheme;
    while (at < url.size()) {
        std::uint32_t c = static_cast<unsigned char>(url[at]);
        std::size_t length = 1;
        if (c == '&' && !readReference(url, at, c, length)) c = '&';
        at += length;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == ':')
            return scheme == "javascript" || scheme == "vbscript" || scheme == "livescript";
        if (!isSchemeCharacter(c)) return false;
        scheme += toLowerChar(static_cast<char>(c));
    }
    return false;
}

std::string scriptStringOf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t c = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        if (c == '&') {
            if (!readReference(text, at, c, length) || c == kOtherCharacter) {
                // Written as it stands, its "&" escaped: the browser reads no reference
                // there.
                c = '&';
                length = 1;
            }
        } else if (c == 0xE2 && at + 2 < text.size() &&
                   static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xA8) {
            // The line and paragraph separators in UTF-8, which end a literal in older
            // browsers.
            c = 0x2028 + (static_cast<unsigned char>(text[at + 2]) & 1);
            length = 3;
        } else if (c >= 0x80) {
            // A byte of the page's own character set, which means the same here.
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        appendScriptCharacter(out, c);
        at += length;
    }
    return out;
}

bool findScriptLink(std::string_view code, ScriptLink& link) {
    link = {};
    JsTokenizer tokenizer(code);
    JsToken token;
    JsToken previous;
    JsToken beforePrevious;
    while (tokenizer.nextToken(token)) {
        if (token.kind == JsToken::kString) {
            if (looksLikeUrl(token.text) && !isScriptUrl(token.text)) link.url = token.text;
            if (beforePrevious.kind == JsToken::kIdentifier && isPunctuation(previous, '(')) {
                link.function = beforePrevious.text;
                if (JsTokenizer::isWindowOpen(link.function)) {
                    if (isScriptUrl(token.text)) {
                        link = {};
                        return false;
                    }
                    link.url = token.text;
                    JsToken comma;
                    JsToken target;
                    if (tokenizer.nextToken(comma) && isPunctuation(comma, ',') &&
                        tokenizer.nextToken(target) && target.kind == JsToken::kString)
                        link.target = target.text;
                    return true;
                }
            }
        }
        beforePrevious = std::move(previous);
        previous = token;
    }
    return !link.url.empty();
}

bool isHarmlessScript(std::string_view code) {
    JsTokenizer tokenizer(code);
    JsToken token;
    if (!tokenizer.nextToken(token)) return false;
    if (token.kind == JsToken::kReservedWord && token.text == "void" && !tokenizer.nextToken(token))
        return false;
    if (token.kind != JsToken::kIdentifier) return false;
    const int allowed = harmlessArguments(token.text);
    if (allowed < 0 || !tokenizer.nextToken(token) || !isPunctuation(token, '(')) return false;
    int commas = 0;
    bool empty = true;
    for (;;) {
        if (!tokenizer.nextToken(token)) return false;
        if (isPunctuation(token, ')')) break;
        // An argument that calls or assigns something would run code of the page's own.
        if (isPunctuation(token, '(') || isPunctuation(token, '=')) return false;
        if (isPunctuation(token, ',')) ++commas;
        empty = false;
    }
    const int arguments = empty ? 0 : commas + 1;
    if (arguments > allowed) return false;
    if (!tokenizer.nextToken(token)) return true;
    if (!isPunctuation(token, ';')) return false;
    if (!tokenizer.nextToken(token)) return true;
    if (token.kind != JsToken::kReservedWord || token.text != "return") return false;
    for (int more = 0; more < 2; ++more)
        if (!tokenizer.nextToken(token)) return true;
    return !tokenizer.nextToken(token);
}

bool rewriteScriptedTag(HtmlTag& tag) {
    bool changed = false;
    auto set = [&](std::string_view name, const std::string& value) {
        tag.setAttribute(name, value, '"');
        changed = true;
    };
    auto remove = [&](std::string_view name) {
        if (!tag.hasAttribute(name)) return;
        tag.removeAttribute(name);
        changed = true;
    };
    auto setTarget = [&](const std::string& target) {
        if (!target.empty() && valueOf(tag, "target").empty()) set("target", target);
    };

    if (tag.name() == "a") {
        const std::string href = valueOf(tag, "href");
        ScriptLink link;
        if (JsTokenizer::isJavascriptUrl(href)) {
            if (findScriptLink(href, link)) {
                set("href", link.url);
                if (!valueOf(tag, "onclick").empty()) remove("onclick");
                setTarget(link.target);
            } else if (!isHarmlessScript(href)) {
                remove("href");
            }
        } else {
            // A script URL in disguise (blanks in front, references in the scheme) runs
            // like any other.
            if (isScriptUrl(href)) remove("href");
            const std::string onclick = valueOf(tag, "onclick");
            if (!onclick.empty() && findScriptLink(onclick, link)) {
                set("href", link.url);
                remove("onclick");
                setTarget(link.target);
            }
        }
    }

    const std::string onclick = valueOf(tag, "onclick");
    if (!onclick.empty()) {
        ScriptLink link;
        if (findScriptLink(onclick, link)) {
            const bool opensWindow = link.function.find("pop") != std::string::npos ||
                                     link.function.find("win") != std::string::npos ||
                                     !link.target.empty();
            set("onclick", opensWindow ? openWindowHandler(link) : goToHandler(link));
        } else if (!isHarmlessScript(onclick)) {
            remove("onclick");
        }
    }

    // Every other event handler: onload, onmouseover, onsubmit and the rest of the usual
    // ones, and onerror and whatever else a browser runs.
    std::vector<std::string> handlers;
    for (int i = 0; i < tag.attributeCount(); ++i) {
        const std::string& name = tag.attributeAt(i).name();
        if (name.starts_with("on") && name != "onclick") handlers.push_back(name);
    }
    for (const std::string& name : handlers) remove(name);
    return changed;
}

std::unique_ptr<Filter> ScriptFilter::clone() const {
    return std::make_unique<ScriptFilter>(*this);
}

void ScriptFilter::reset() {
    Filter::reset();
    removeScripts_ = false;
    removeApplets_ = false;
    removeObjects_ = false;
}

std::unique_ptr<HtmlStage> ScriptFilter::createHtmlStage(const FilterContext& context) const {
    if (!matchesUrl(context)) return nullptr;
    return std::make_unique<ScriptStage>(context, name(), logging(), removeScripts_, removeApplets_,
                                         removeObjects_);
}

std::string ScriptFilter::writeEditorForm() const {
    return Filter::writeEditorForm() +
           checkboxInput("Delete <script> elements and events", "eat_scripts", "true",
                         removeScripts_) +
           "<br>\r\n" +
           checkboxInput("Delete <applet> elements", "eat_applets", "true", removeApplets_) +
           "<br>\r\n" +
           checkboxInput("Delete <object> elements", "eat_objects", "true", removeObjects_) +
           "<br>\r\n";
}

bool ScriptFilter::readSetting(std::string_view key, std::string_view value) {
    if (Filter::readSetting(key, value)) return true;
    bool* setting = nullptr;
    if (key == "eat_scripts" || key == "eat_script")
        setting = &removeScripts_;
    else if (key == "eat_applets" || key == "eat_applet")
        setting = &removeApplets_;
    else if (key == "eat_objects" || key == "eat_object")
        setting = &removeObjects_;
    if (setting == nullptr) return false;
    *setting = parseSettingBool(value, false);
    return true;
}

bool ScriptFilter::writeSettings(Stream& out) const {
    auto text = [](bool value) { return value ? "true" : "false"; };
    return Filter::writeSettings(out) && writeSetting(out, "eat_scripts", text(removeScripts_)) &&
           writeSetting(out, "eat_applets", text(removeApplets_)) &&
           writeSetting(out, "eat_objects", text(removeObjects_));
}

}  // namespace zelk
