// The printing tests pin the locale and the time zone so printed dates and
// numbers are stable; otherwise they run as every window layer's tests do.
#include "zvQtTestMain.h"

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("LC_ALL", "C", 1);
    ::setenv("TZ", "UTC", 1);
    return RunQtTests(argc, argv);
}
