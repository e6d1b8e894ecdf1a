// orvelgen <file name>: renders the skies of one definition file.
#include <iostream>

#include "app/front_end.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return orvel::RunOrvelgen(argc, argv, std::cout);
}
