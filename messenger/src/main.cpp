// messenger: the panel's gate to the monitoring station.
#include "messenger.h"

int main(int argc, char **argv)
{
    return messenger_main(argc, argv);
}
