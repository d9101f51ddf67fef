// A program of another vendor's that links the installed colour engine and
// graphics adapter: it adds two numbers through the engine and asks the
// adapter which graphics vendor it found.
#include <vexgpu.h>
#include <vexhue.h>

#include <cstdio>

int main() {
    const int32_t sum = ADD(20, 22);
    const unsigned vendor = InitialGraphic();
    std::printf("ADD(20, 22) = %d\nInitialGraphic() = %u\n", static_cast<int>(sum), vendor);
    return sum == 42 ? 0 : 1;
}
