#include "relay/RelayProtocol.h"

namespace homepanel {

std::string RelayCommand(int relay)
{
    return "RELAY-KEY-255," + std::to_string(relay) + ",1";
}

std::string RelayAcknowledgement(RelayReplyForm form, int relay, LampState state)
{
    const char* kind = form == RelayReplyForm::Key ? "RELAY-KEY-255," : "RELAY-SET-255,";
    const char* tail = state == LampState::Lit ? ",1,OK" : ",0,OK";
    return kind + std::to_string(relay) + tail;
}

}  // namespace homepanel
