// quintara-machine: see command.h.
#include <iostream>

#include "machine/command.h"

int main(int argc, char** argv) {
    return machine::RunQuintaraMachine({argv + 1, argv + argc}, std::cout);
}
