// security: the arming state of the partitions and the safety machine.
#include "Security.h"

int main(int argc, char **argv)
{
    if (gSecurity.initialize(true, argc, argv) != 0) {
        return 1;
    }
    gSecurity.waitForMqttMessages();
}
