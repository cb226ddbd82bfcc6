// periphd: the peripheral manager of the panel.
#include "DevMgr.h"

int main(int argc, char **argv)
{
    return periphd_main(argc, argv);
}
