// frontd: the front panel (keypad, LEDs, beeps, internal siren).
#include "frontd.h"

int main(int argc, char **argv)
{
    if (frontd::initialize(argc, argv) != 0) {
        frontd::destroy();
        return 1;
    }
    frontd::waitForMqttMessages();
}
