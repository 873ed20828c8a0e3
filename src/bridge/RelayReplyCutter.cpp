#include "bridge/RelayReplyCutter.h"

namespace homepanel {
namespace {

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

}  // namespace

RelayReplyCutter::Result RelayReplyCutter::Feed(std::string_view bytes)
{
    Result result;
    for (const char c : bytes) {
        if (m_discarding) {
            ++result.droppedBytes;
            m_discardTail += c;
            if (m_discardTail.size() > kReplyTerminator.size())
                m_discardTail.erase(0, m_discardTail.size() - kReplyTerminator.size());
            if (m_discardTail == kReplyTerminator) {
                m_discarding = false;
                m_discardTail.clear();
            }
            continue;
        }
        if (m_held.empty() && IsLineEnd(c))
            continue;
        m_held += c;
        if (m_held.ends_with(kReplyTerminator)) {
            result.replies.push_back(m_held);
            m_held.clear();  // keeps its capacity for the next reply
        } else if (m_held.size() >= kMaxReplyBytes) {
            // Full and still unfinished: this reply is too long to be one the
            // controller sends. Drop it through its own ",OK" so the next reply
            // starts cleanly; keep the last bytes in case ",OK" is already half in.
            result.droppedBytes += m_held.size();
            m_discardTail = m_held.substr(m_held.size() - (kReplyTerminator.size() - 1));
            m_held.clear();
            m_discarding = true;
        }
    }
    return result;
}

void RelayReplyCutter::Reset()
{
    m_held.clear();
    m_discardTail.clear();
    m_discarding = false;
}

}  // namespace homepanel
