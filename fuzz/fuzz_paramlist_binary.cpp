// libFuzzer target for the binary parameter list: any bytes must load (perhaps
// partly) or fail with EParameterListError; what loads must write again.
#include "zvParamList.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

void Visit(const TParameterList& list, int depth) {
    for (int32_t i = 0; i < list.Count(); ++i) {
        TParameter* item = list.GetItem(i);
        (void)list.IndexOfName(item->Name);
        if (auto* sub = dynamic_cast<TListParameter*>(item)) Visit(sub->List, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    TParameterList list;
    try {
        list.LoadFromStream(in);
    } catch (const EParameterListError&) {
        // The items read so far stay and must be sound.
    }
    Visit(list, 0);
    TParameterList copy;
    copy.Assign(list);
    std::ostringstream out;
    try {
        list.SaveToStream(out);
    } catch (const EParameterListError&) {
        return 0; // a list the binary form cannot hold is refused before writing
    }
    std::istringstream again(out.str());
    TParameterList reread;
    reread.LoadFromStream(again); // what was written must read back
    return 0;
}
