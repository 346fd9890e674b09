// Test tool: "exit_code N" ends with exit code N; "exit_code -s N" ends by
// signal N; "exit_code -w MS N" sleeps MS milliseconds first.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "-w") == 0) {
        usleep(static_cast<useconds_t>(std::atoi(argv[i + 1])) * 1000);
        i += 2;
    }
    if (i + 1 < argc && std::strcmp(argv[i], "-s") == 0) {
        int sig = std::atoi(argv[i + 1]);
        signal(sig, SIG_DFL);
        raise(sig);
        return 99;
    }
    return i < argc ? std::atoi(argv[i]) : 0;
}
