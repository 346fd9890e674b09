#include "zvParamListXML.h"

#include "zvSettings.h"

#include <pugixml.hpp>

#include <charconv>
#include <strings.h>
#include <vector>

namespace {

constexpr char16_t kReplacementChar = 0xFFFD;

// Element paths separate with "\" ("zv_settings\rules") or "/"; the
// local-path splitter knows only "/", so they are split here.
std::vector<std::string> SplitElementPath(const std::string& path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos) end = path.size();
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (components.empty()) throw EParameterListError("Empty XML element path");
    return components;
}

// Unpaired surrogates become U+FFFD, so that the document stays valid UTF-8.
std::string WideToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacementChar;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Each malformed sequence becomes one U+FFFD.
std::u16string Utf8ToWide(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        int extra = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : -1;
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            uint8_t t = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3Fu);
        }
        static constexpr uint32_t kLowest[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (c < kLowest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            out += kReplacementChar;
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Decimal integer; 0 for anything else, as a non-numeric value reads.
int32_t IntegerOrZero(const char* text) {
    if (*text == '+') ++text;
    const char* end = text + std::char_traits<char>::length(text);
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end ? value : 0;
}

void WriteItems(const TParameterList& list, pugi::xml_node parent, int depth) {
    if (depth > MaxParameterListDepth)
        throw EParameterListError("Parameter lists nest deeper than " +
                                  std::to_string(MaxParameterListDepth) + " levels");
    for (const auto& item : list.Items) {
        const TParameter* p = item.get();
        pugi::xml_node node;
        if (auto* v = dynamic_cast<const TValueParameter*>(p)) {
            node = parent.append_child("int_val");
            node.append_attribute("name") = EscapeSettingsText(p->Name).c_str();
            node.append_attribute("value") = std::to_string(v->Value).c_str();
        } else if (auto* s = dynamic_cast<const TStringParameter*>(p)) {
            node = parent.append_child("str_val");
            node.append_attribute("name") = EscapeSettingsText(p->Name).c_str();
            node.append_attribute("value") = EscapeSettingsText(s->Value).c_str();
        } else if (auto* w = dynamic_cast<const TWideStringParameter*>(p)) {
            node = parent.append_child("wstr_val");
            node.append_attribute("name") = EscapeSettingsText(p->Name).c_str();
            node.append_attribute("value") = EscapeSettingsText(WideToUtf8(w->Value)).c_str();
        } else if (auto* l = dynamic_cast<const TListParameter*>(p)) {
            node = parent.append_child("list");
            node.append_attribute("name") = EscapeSettingsText(p->Name).c_str();
            WriteItems(l->List, node, depth + 1);
        }
        // Items of the base kind have no XML form.
    }
}

void ReadItems(pugi::xml_node parent, TParameterList& list, int depth) {
    if (depth > MaxParameterListDepth) throw EParameterListError("Syntax Error");
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        const char* kind = node.name();
        std::string name = UnescapeSettingsText(node.attribute("name").value());
        const char* value = node.attribute("value").value();
        if (strcasecmp(kind, "int_val") == 0) {
            list.Add(std::make_unique<TValueParameter>(std::move(name), IntegerOrZero(value)));
        } else if (strcasecmp(kind, "str_val") == 0) {
            list.Add(std::make_unique<TStringParameter>(std::move(name), UnescapeSettingsText(value)));
        } else if (strcasecmp(kind, "wstr_val") == 0) {
            list.Add(std::make_unique<TWideStringParameter>(std::move(name),
                                                            Utf8ToWide(UnescapeSettingsText(value))));
        } else if (strcasecmp(kind, "list") == 0) {
            auto sub = std::make_unique<TListParameter>(std::move(name));
            ReadItems(node, sub->List, depth + 1);
            list.Add(std::move(sub));
        }
    }
}

} // namespace

void SaveParameterListXML(const TParameterList& list, std::ostream& stream, const std::string& elementPath) {
    std::vector<std::string> components = SplitElementPath(elementPath);
    pugi::xml_document doc;
    pugi::xml_node node = doc;
    for (const std::string& component : components)
        node = node.append_child(component.c_str());
    WriteItems(list, node, 0);
    doc.save(stream);
    if (!stream) throw EParameterListError("Stream write error");
}

void LoadParameterListXML(TParameterList& list, std::istream& stream, const std::string& elementPath) {
    std::vector<std::string> components = SplitElementPath(elementPath);
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load(stream);
    if (!parsed)
        throw EParameterListError(std::string("Error reading XML document: ") + parsed.description() +
                                  " at offset " + std::to_string(parsed.offset));
    pugi::xml_node node = doc.document_element();
    for (size_t i = 1; i < components.size(); ++i) {
        node = node.child(components[i].c_str());
        if (!node) throw EParameterListError("XML element not found: " + components[i]);
    }
    // Read whole before appending, so that a failure adds nothing.
    TParameterList items;
    ReadItems(node, items, 0);
    for (auto& item : items.Items)
        list.Add(std::move(item));
}
