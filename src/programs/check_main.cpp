// rarevad-check's entry point: the whole check is run_check, over every layer.
#include "programs/runs.h"

int main(int argc, char **argv) {
    return run_check(argc, argv);
}
