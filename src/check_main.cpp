// rarevad-check's entry point: the whole check is run_check, over the stages.
#include "rarevad.h"

int main(int argc, char **argv) {
    return run_check(argc, argv);
}
