#include <cstdio>

int main() {
    // greet the user
    std::puts("hello");
}
