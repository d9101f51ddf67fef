// The reference for a process's memory: builds the LittleCMS transform once.
#include "lcms_reference.h"

int main() {
    vexa::bench::buildReferenceTransform();
    return 0;
}
