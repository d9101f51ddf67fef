// A process that loads both libraries and applies a colour mode once, as an
// outside caller of the colour engine does (the maker's settings application,
// vexgpucmd): its peak memory is the libraries' cost to such a process. It
// runs beside the calibration record, on the benchmark's simulated panel.
#include "bench_sandbox.h"
#include "vexhue.h"

int main() {
    constexpr std::uint16_t kSrgb = 2;
    const std::int32_t status =
        SetColorMode(vexa::bench::kPanelWeek, vexa::bench::kPanelYear, kSrgb, L"Vexa Book 14");
    return status == 0 ? 0 : 1;
}
