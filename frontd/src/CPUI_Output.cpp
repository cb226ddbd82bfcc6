#include "CPUI_Output.h"

std::atomic<bool> CPUI_Output::m_nightMode{false};
std::atomic<int> CPUI_Output_Zep::m_psmState{0};
std::atomic<bool> CPUI_Output_Zep::m_audioTestRunning{false};
