// quintara-show: see show_session.h.
#include <iostream>

#include "machine/show_session.h"

int main(int argc, char** argv) {
    return machine::RunShow({argv + 1, argv + argc}, std::cout);
}
