// A converter for the text-rules tests.
//   textconv upper IN OUT [...]   OUT = IN with a-z upper-cased
//   textconv lower IN OUT [...]   OUT = IN with A-Z lower-cased
//   textconv args IN OUT [...]    OUT = every argument from IN on, one a line
//   textconv fail IN OUT          writes half an output, exits 3
//   textconv silent IN OUT        exits 0 and writes nothing
//   textconv sleep IN OUT         waits a minute
//   textconv -i -t FILE           drops the two-byte binary-form mark in place
//   textconv -i -b FILE           puts the mark back in place
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const char* path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    if (mode == "-i") {
        std::string data = Read(argv[3]);
        if (std::string(argv[2]) == "-t") {
            if (data.size() < 2) return 4;
            Write(argv[3], data.substr(2));
        } else {
            Write(argv[3], "\xFF\x0A" + data);
        }
        return 0;
    }
    if (mode == "upper" || mode == "lower") {
        std::string data = Read(argv[2]);
        for (char& c : data) {
            if (mode == "upper" && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (mode == "lower" && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        Write(argv[3], data);
        return 0;
    }
    if (mode == "args") {
        std::string out;
        for (int i = 2; i < argc; ++i)
            out += std::string(argv[i]) + "\n";
        Write(argv[3], out);
        return 0;
    }
    if (mode == "fail") {
        Write(argv[3], "PART");
        return 3;
    }
    if (mode == "silent") return 0;
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    return 2;
}
