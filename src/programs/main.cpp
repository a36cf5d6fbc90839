// rarevad's entry point: the whole run is run_rarevad, over every layer.
#include "programs/runs.h"

int main(int argc, char **argv) {
    return run_rarevad(argc, argv);
}
