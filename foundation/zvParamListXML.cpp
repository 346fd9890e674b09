/*
 * Converts between a parameter list and an XML document in which an item becomes an element: the
 * tag tells its kind, the attributes hold its name and, except for a nested list, its value.
 * Saving builds the chain of wrapping elements, fills the innermost one by a recursive walk and
 * then writes out the finished tree. Loading parses the stream, follows the chain down and walks
 * the elements there back into items. Both directions pass names and texts through the paired
 * escape and unescape routines and count nesting from 0 at the outermost list.
 */
#include "zvParamListXML.h"

#include "zvSettings.h"
#include "zvUtils.h"

#include <pugixml.hpp>

#include <charconv>
#include <strings.h>
#include <vector>

namespace {

// Element paths separate with "\" ("zv_settings\rules") or "/"; the
// local-path splitter knows only "/", so they are split here.
std::vector<std::string> SplitElementPath(const std::string& path) {
    std::vector<std::string> components;
    size_t start = 0;
    // Empty pieces are dropped, so leading, trailing and doubled separators do no harm: "\a//b"
    // gives "a" and "b".
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos) end = path.size();
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (components.empty()) throw EParameterListError("Empty XML element path");
    return components;
}

// Decimal integer; 0 for anything else, as a non-numeric value reads.
int32_t IntegerOrZero(const char* text) {
    // std::from_chars takes a leading minus but no plus, so "+12" would read as 0 without this
    // step.
    if (*text == '+') ++text;
    const char* end = text + std::char_traits<char>::length(text);
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text, end, value);
    // The number must fill the whole text: "12x" stops at the "x" and gives 0, as do an empty text
    // and 3000000000, which overflows 32 bits.
    return ec == std::errc() && ptr == end ? value : 0;
}

void WriteItems(const TParameterList& list, pugi::xml_node parent, int depth) {
    // The outermost list has depth 0, so depth 64 is still written and 65 raises.
    if (depth > MaxParameterListDepth)
        throw EParameterListError("Parameter lists nest deeper than " +
                                  std::to_string(MaxParameterListDepth) + " levels");
    for (const auto& item : list.Items) {
        const TParameter* p = item.get();
        pugi::xml_node node;
        // The four kinds derive directly from TParameter, not from one another, so at most one
        // cast succeeds and the order of the tests does not matter.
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
    // Same bound as in WriteItems, so nesting that can be written can also be read back.
    if (depth > MaxParameterListDepth) throw EParameterListError("Syntax Error");
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) continue;
        const char* kind = node.name();
        // pugixml gives an empty text for a missing attribute, so an element without a name still
        // becomes an item, and an int_val without a value reads as 0.
        std::string name = UnescapeSettingsText(node.attribute("name").value());
        const char* value = node.attribute("value").value();
        // Tags match ignoring case. An element with another tag is skipped together with
        // everything below it.
        if (strcasecmp(kind, "int_val") == 0) {
            list.Add(std::make_unique<TValueParameter>(std::move(name), IntegerOrZero(value)));
        } else if (strcasecmp(kind, "str_val") == 0) {
            list.Add(std::make_unique<TStringParameter>(std::move(name), UnescapeSettingsText(value)));
        } else if (strcasecmp(kind, "wstr_val") == 0) {
            list.Add(std::make_unique<TWideStringParameter>(std::move(name),
                                                            Utf8ToWide(UnescapeSettingsText(value))));
        } else if (strcasecmp(kind, "list") == 0) {
            auto sub = std::make_unique<TListParameter>(std::move(name));
            // The sublist is filled before it joins the parent; if a deeper level raises, the
            // unfinished item is released with its pointer.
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
    // The tree is complete before the first byte goes out, so a list nested too deep leaves the
    // stream untouched.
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
    // Starts at 1 because component 0 stands for the document element: for "zv_settings\rules"
    // just "rules" is looked up. Where siblings share a name, the first is followed.
    for (size_t i = 1; i < components.size(); ++i) {
        node = node.child(components[i].c_str());
        if (!node) throw EParameterListError("XML element not found: " + components[i]);
    }
    // Read whole before appending, so that a failure adds nothing.
    TParameterList items;
    ReadItems(node, items, 0);
    // Ownership moves item by item to the end of the caller's list, behind what it already held;
    // the temporary list keeps null pointers.
    for (auto& item : items.Items)
        list.Add(std::move(item));
}
