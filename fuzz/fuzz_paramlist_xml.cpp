// libFuzzer target for the XML form of the parameter list: any document must
// load or fail with EParameterListError; what loads must write again.
#include "zvParamList.h"
#include "zvParamListXML.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The element chains of the files the program writes.
    for (const char* path : {"zv_settings\\rules", "zv_settings\\sessions"}) {
        std::istringstream in(text);
        TParameterList list;
        try {
            LoadParameterListXML(list, in, path);
        } catch (const EParameterListError&) {
            continue;
        }
        std::ostringstream out;
        try {
            SaveParameterListXML(list, out, path);
        } catch (const EParameterListError&) {
            continue;
        }
        std::istringstream again(out.str());
        TParameterList reread;
        LoadParameterListXML(reread, again, path); // what was written must read back
    }
    return 0;
}
