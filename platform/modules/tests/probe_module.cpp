// A module for the loader's tests: one C symbol that answers a known value.
extern "C" __attribute__((visibility("default"))) int vexa_probe_module_answer() {
    return 42;
}
