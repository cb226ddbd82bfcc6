// seriald: the service port of the panel.
#include "program_frame.h"
#include "seriald.h"

int main(int, char **argv)
{
    // The module name comes from the program's own name ("SERIALD").
    char *own[] = {argv[0], nullptr};
    if (seriald::initialize(1, own) != 0) {
        return 1;
    }
    program::runUntilStop(nullptr);
}
