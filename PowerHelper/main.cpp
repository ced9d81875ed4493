// The privileged helper that keeps the machine awake with the lid closed.
#include <cstdio>

int main() {
    std::fputs("VistagonPowerHelper is not built yet.\n", stderr);
    return 1;
}
