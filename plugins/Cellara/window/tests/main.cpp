/*
 * Passes the command line to RunQtTests and returns its result as the exit code.
 */
#include "zvQtTestMain.h"

int main(int argc, char** argv) {
    return RunQtTests(argc, argv);
}
