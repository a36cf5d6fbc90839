#include "rarevad.h"

int main(int argc, char **argv) {
    return run_check(argc, argv);
}
