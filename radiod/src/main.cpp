// radiod: the radio chip's link to the panel's programs.
#include "rf_mdl.h"

int main(int argc, char **argv)
{
    return radiod_main(argc, argv);
}
