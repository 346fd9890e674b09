// Helpers shared by the parameter-list tests.
#pragma once

#include "zvParamList.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <streambuf>
#include <string>

// A tree as one line of text, so that a mismatch shows where it is.
inline std::string DumpParameters(const TParameterList& list) {
    std::string out = "[";
    for (const auto& item : list.Items) {
        if (out.size() > 1) out += "; ";
        out += item->Name + ":";
        if (auto* v = dynamic_cast<const TValueParameter*>(item.get())) {
            out += "int=" + std::to_string(v->Value);
        } else if (auto* s = dynamic_cast<const TStringParameter*>(item.get())) {
            out += "str=\"" + s->Value + "\"";
        } else if (auto* w = dynamic_cast<const TWideStringParameter*>(item.get())) {
            out += "wstr=";
            for (char16_t c : w->Value) {
                char hex[8];
                snprintf(hex, sizeof hex, "<%04X>", static_cast<unsigned>(c));
                out += hex;
            }
        } else if (auto* l = dynamic_cast<const TListParameter*>(item.get())) {
            out += "list" + DumpParameters(l->List);
        } else {
            out += "base";
        }
    }
    return out + "]";
}

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// A stream that cannot seek, as a pipe or a decompressing stream would be:
// its readers cannot learn how many bytes are left.
class TUnseekableBuf : public std::streambuf {
public:
    explicit TUnseekableBuf(std::string data) : data_(std::move(data)) {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

private:
    std::string data_;
};

// Adds a chain of nested lists `levels` deep to list; returns the innermost list.
inline TParameterList* NestLists(TParameterList& list, int levels) {
    TParameterList* inner = &list;
    for (int i = 0; i < levels; ++i) {
        const std::string n = std::to_string(i);
        auto sub = std::make_unique<TListParameter>("L" + n);
        TParameterList* next = &sub->List;
        inner->Add(std::move(sub));
        inner = next;
    }
    return inner;
}
