// security: the arming state of the partitions and the safety machine.
#include "Security.h"
#include "program_frame.h"

int main(int argc, char **argv)
{
    if (gSecurity.initialize(true, argc, argv) != 0) {
        return 1;
    }
    // security reports no ready: with its partitions made it takes the
    // records the frame kept since the connection.
    program::takeRecords();
    gSecurity.waitForMqttMessages();
}
