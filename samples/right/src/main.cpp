#include <cstdio>

int main() {
    // say hello
    std::puts("hello");
}
