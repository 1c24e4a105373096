// The program entry.
#include "app/run_program.h"

int main(int argc, char** argv) {
    return vorlind::app::runProgram(argc, argv);
}
