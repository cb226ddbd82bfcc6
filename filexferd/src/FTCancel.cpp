// Command 1: the tool abandons whatever is under way.
#include "FileTransferProtocol.h"
#include "logging_vtl.h"

// Runs p.Recovery() before answering the tool's frame, so the reply goes out once recovery has
// returned; SendCommand and HandleCack only log, as the panel never sends this command.
void FTCancel::HandleCommand(const Frame &frame)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "FTCancel Recived");
    p.Recovery();
    SendResponse(frame);
}

void FTCancel::SendResponse(const Frame &frame)
{
    p.respond(frame);
}

void FTCancel::SendCommand()
{
    p.Log("Panel doesn't send FTCancel");
}

void FTCancel::HandleCack(const Frame &)
{
    p.Log("Panel doesn't send FTWrite so it doesnt need to handle its Cack", 0);
}
