// frontd, the program of the front panel: start-up, the keyboard layout and
// the one broker callback through which every message enters (dispatch by
// topic; key presses to the keypad engine, indication requests and LED
// opcodes to the output, security changes to the sirens, the keypad
// dialogue and the indications).
#ifndef FRONTD_H
#define FRONTD_H

#include "CPUI_Input.h"
#include "CPUI_Output.h"
#include "program_commands.h"

#include <string>
#include <vector>

/* Keyboard layouts (the panel's plastic version). */
enum keypad_layout : uint8_t {
    yodLayout = 3,
    xelNewLayout = 4,
};

class frontd {
  public:
    /* The start-up; 0, or the code of the step that failed (logged). */
    static int initialize(int argc, char **argv);
    /* Runs until the panel stops the program. */
    [[noreturn]] static void waitForMqttMessages();
    /* Deletes the keypad engine and the output object. */
    static void destroy();

    /* The broker callback's handler: dispatches by topic. The frame keeps
     * what arrives during the start-up and hands it over at its end. */
    static void mqttMessageArrived(const program::Received &message);
    /* With a layout: stores it (file and plastic version); without one
     * (start-up): loads it from the file. Then re-initialises the output and
     * the keypad. */
    static void updateKeybLayout(const keypad_layout *layout);

    /* The layout file and its key. */
    static constexpr const char *kLayoutFile = "/data/vtl/etc/VantrelSystemConfiguration.json";
    static constexpr const char *kLayoutKey = "buttonLayout";

    /* The command tables of frontd's own topic: key presses from "MDL_VTL",
     * the opcodes of every other sender; and of periphd's topic. */
    static const program::CommandTable &keyPressTable();
    static const program::CommandTable &opcodeTable();
    static const program::CommandTable &deviceManagerTable();
    static const program::CommandTable &securityTable();

    static CPUI_Input *cpui_input;
    static CPUI_Output_Zep *cpui_output;
};

#endif
