// orvelgen <file name>: renders the skies of one definition file.
#include <iostream>

#include "app/front_end.h"
#include "imagefile/file_writer.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // A signal ends the process without flushing: every line must already be out by then.
    std::cout << std::unitbuf;
    orvel::InstallWriteSignalHandling();
    return orvel::RunOrvelgen(argc, argv, std::cout);
}
