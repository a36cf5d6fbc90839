// rarevad's entry point: the whole run is run_rarevad, over the stages.
#include "rarevad.h"

int main(int argc, char **argv) {
    return run_rarevad(argc, argv);
}
