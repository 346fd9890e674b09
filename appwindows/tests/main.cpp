/*
 * Hands the command line to RunWindowTests and exits with its result.
 */
#include "zvWindowTestMain.h"

int main(int argc, char** argv) {
    return RunWindowTests(argc, argv);
}
