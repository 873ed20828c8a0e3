/*
 * Turns ON / OFF, TOGGLE and all-relays commands into toggle, all-relays and query bytes, and
 * turns controller replies into confirmed states. Every send is numbered and kept in m_unanswered.
 * Match pairs each reply with the oldest entry it can answer and drops everything older. Each
 * reply handler first matches, then lets a waiting all-relays command out, then confirms. Confirm
 * calls Reconcile, which per relay queries, toggles, drops a met wish or gives up. Tick and
 * NextDue share the same deadlines. Want, Toggle, SwitchAll, Poll and Tick do nothing until
 * LinkUp, or after Forget.
 */
#include "bridge/RelaySwitching.h"

#include <algorithm>

#include "bridge/Payloads.h"
#include "relay/RelayProtocol.h"

namespace homepanel {
namespace {

std::string Name(int relay)
{
    return "relay " + std::to_string(relay);
}
std::string Word(bool on)
{
    return std::string(payload::OnOff(on));
}

}  // namespace

// Clears earlier state without a note, because the Outcome is discarded. It then records the
// supervisor's query as sequence 1 without adding bytes to send, so the first report is matched to
// it.
void RelaySwitching::LinkUp(Clock::time_point now)
{
    Outcome ignored;
    Forget("", ignored);
    m_linkUp = true;
    m_unanswered.push_back(Sent{++m_sequence, Expect::Report, 0, now});
}

void RelaySwitching::LinkDown(Outcome& out)
{
    Forget("the relay connection closed", out);
}

// Builds at most one gaveUp line, naming each relay with a live wish and its wanted state, then
// the waiting all-relays command. Then it clears everything and restarts numbering at 0, so a new
// connection's sequences never meet old lastChange values.
void RelaySwitching::Forget(const std::string& why, Outcome& out)
{
    std::string given;
    for (int relay = 1; relay <= kRelayCount; ++relay)
        if (const auto& wish = At(relay).wish)
            given += (given.empty() ? "" : ", ") + Name(relay) + " " + Word(wish->on);
    if (m_waitingAll)
        given += (given.empty() ? "all relays " : ", all relays ") + Word(m_waitingAll->on);
    if (!given.empty())
        out.gaveUp.push_back("gave up switching " + given + ": " + why);
    m_relays = {};
    m_waitingAll.reset();
    m_unanswered.clear();
    m_sequence = 0;
    m_answeredUpTo = 0;
    m_linkUp = false;
}

// A new wish replaces the relay's older one and restarts both its lifetime and its toggle count.
// Reconcile then sends at once or leaves the in-flight answer to decide.
void RelaySwitching::Want(int relay, bool on, Clock::time_point now, Outcome& out)
{
    if (!m_linkUp)
        return;
    At(relay).wish = Wish{on, now, 0};
    Reconcile(relay, now, out);
}

void RelaySwitching::Toggle(int relay, Clock::time_point now, Outcome& out)
{
    if (!m_linkUp)
        return;
    if (InFlight(relay)) {
        // A flood of TOGGLE must not drive the relay faster than the controller answers.
        out.refusals.push_back(Name(relay) + ": TOGGLE not sent, the controller has not yet answered the last "
                                             "command for this relay");
        return;
    }
    At(relay).wish.reset();  // the newest command is this toggle
    SendToggle(relay, now, out);
}

void RelaySwitching::SwitchAll(bool on, Clock::time_point now, Outcome& out)
{
    if (!m_linkUp)
        return;
    for (Relay& r : m_relays)
        r.wish.reset();  // the newest command for every relay is this one
    if (Unanswered().all) {
        // It sets a state, so only the newest waiting one matters: a flood costs one.
        if (!m_waitingAll)
            out.notes.push_back("all relays: " + Word(on) +
                                " waits for the controller's answer to the last all-relays command");
        // Overwriting keeps only the newest waiting command and restarts its lifetime. The note is
        // logged only when none was waiting before, so a flood logs once.
        m_waitingAll = AllWish{on, now};
        return;
    }
    m_waitingAll.reset();
    SendAll(on, now, out);
}

// Every relay's lastChange becomes this command's number. Known compares confirmedAsOf with
// lastChange, so a report as of an earlier command no longer counts for any relay.
void RelaySwitching::SendAll(bool on, Clock::time_point now, Outcome& out)
{
    const std::uint64_t sequence =
        Send(std::string(on ? kAllOnCommand : kAllOffCommand), on ? Expect::AllOn : Expect::AllOff, 0, now, out);
    for (Relay& r : m_relays) {
        r.lastChange = sequence;
        r.lastChangeAt = now;
    }
}

// Called after every reply's Match and on every Tick. It sends only once no all-relays command is
// unanswered.
void RelaySwitching::SendWaitingAll(Clock::time_point now, Outcome& out)
{
    if (!m_waitingAll || Unanswered().all)
        return;
    // Wishes given since it was asked for are newer, and are met after it.
    const bool on = m_waitingAll->on;
    m_waitingAll.reset();
    SendAll(on, now, out);
}

// QueryAfter(0) is true for any unanswered query, since sequence numbers start at 1.
void RelaySwitching::Poll(Clock::time_point now, Outcome& out)
{
    // A controller slower than the poll would otherwise be handed queries
    // faster than it answers them, without end.
    if (m_linkUp && !QueryAfter(0))
        SendQuery(now, out);
}

// asOf is the matched toggle's number, or m_answeredUpTo when no toggle for this relay is
// unanswered. The state is confirmed either way.
void RelaySwitching::Acknowledged(int relay, bool on, Clock::time_point now, Outcome& out)
{
    const std::uint64_t asOf = Match([relay](const Sent& s) { return s.expect == Expect::Toggle && s.relay == relay; });
    SendWaitingAll(now, out);
    Confirm(relay, on, asOf, now, out);
}

void RelaySwitching::AllAcknowledged(bool on, Clock::time_point now, Outcome& out)
{
    const Expect expect = on ? Expect::AllOn : Expect::AllOff;
    const std::uint64_t asOf = Match([expect](const Sent& s) { return s.expect == expect; });
    // The ALL ON / ALL OFF that waited goes first: it was asked for before
    // any ON / OFF that its answer would now let through.
    SendWaitingAll(now, out);
    // Every relay takes the acknowledged state, all as of the same command.
    for (int relay = 1; relay <= kRelayCount; ++relay)
        Confirm(relay, on, asOf, now, out);
}

void RelaySwitching::StateReported(const std::optional<std::array<bool, kRelayCount>>& states, Clock::time_point now,
                                   Outcome& out)
{
    // Even an unreadable report removes the oldest unanswered query and everything before it, but
    // it confirms nothing.
    const std::uint64_t asOf = Match([](const Sent& s) { return s.expect == Expect::Report; });
    SendWaitingAll(now, out);
    if (!states)
        return;
    // Example: relay 3 toggled as command 7, and this report matched query 5. Since 7 > 5, relay 3
    // is skipped and keeps waiting.
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        // A report from before the relay's last change would only bring back an old state.
        if (At(relay).lastChange > asOf)
            continue;
        Confirm(relay, (*states)[static_cast<std::size_t>(relay - 1)], asOf, now, out);
    }
}

// Records the state and the command it is as of. Reconcile then drops a met wish or toggles again.
void RelaySwitching::Confirm(int relay, bool on, std::uint64_t asOf, Clock::time_point now, Outcome& out)
{
    Relay& r = At(relay);
    r.confirmed = on;
    r.confirmedAsOf = asOf;
    out.confirmed.emplace_back(relay, on);
    Reconcile(relay, now, out);
}

void RelaySwitching::Tick(Clock::time_point now, Outcome& out)
{
    if (!m_linkUp)
        return;
    // Measured from the oldest unanswered send. A query sent at t = 0 and still unanswered makes
    // the link silent at t = 30 s.
    if (const auto silent = SilentAt(); silent && now >= *silent) {
        Forget("the controller stopped answering", out);
        out.reopen = "the controller has answered nothing for " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSilenceLimit).count()) + " s";
        return;
    }
    // withdraw is set only when a lapsed wish's relay still has something in flight. In that case
    // the connection is reopened instead of sending a query.
    bool withdraw = false;
    bool ask = false;
    const Waiting waiting = Unanswered();
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        Relay& r = At(relay);
        const bool inFlight = waiting.InFlight(relay);
        if (r.wish && now >= LapsesAt(r.wish->since)) {
            out.gaveUp.push_back(Name(relay) + ": gave up switching " + Word(r.wish->on) +
                                 ", the controller did not confirm it in time");
            r.wish.reset();
            withdraw = withdraw || inFlight;
        }
        // One query serves every relay that is due.
        if (const auto due = QueryDue(relay, waiting); due && now >= *due)
            ask = true;
    }
    if (m_waitingAll && now >= LapsesAt(m_waitingAll->since)) {
        out.gaveUp.push_back("all relays: gave up switching " + Word(m_waitingAll->on) +
                             ", the controller did not answer the last all-relays command in time");
        m_waitingAll.reset();
    }
    if (withdraw) {
        // Its toggle may still be on its way; it must not arrive after giving up.
        Forget("the relay connection is reopened", out);
        out.reopen = "a toggle given up on may still be on its way, and must not reach the controller";
        return;
    }
    if (ask)
        SendQuery(now, out);
    SendWaitingAll(now, out);  // the last one's answer may have been lost
}

// The earliest of the same deadlines Tick checks. A QueryDue of the clock's epoch makes NextDue
// already past, so Tick runs at once.
std::optional<RelaySwitching::Clock::time_point> RelaySwitching::NextDue() const
{
    if (!m_linkUp)
        return std::nullopt;
    std::optional<Clock::time_point> due;
    auto consider = [&](Clock::time_point when) { due = due ? std::min(*due, when) : when; };
    const Waiting waiting = Unanswered();
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const Relay& r = At(relay);
        if (r.wish)
            consider(LapsesAt(r.wish->since));
        if (const auto query = QueryDue(relay, waiting))
            consider(*query);
    }
    if (m_waitingAll)
        consider(LapsesAt(m_waitingAll->since));
    if (const auto silent = SilentAt())
        consider(*silent);
    return due;
}

void RelaySwitching::Reconcile(int relay, Clock::time_point now, Outcome& out)
{
    Relay& r = At(relay);
    if (!r.wish || InFlight(relay))
        return;  // its answer decides
    // An unknown state is queried only if no query sent after the relay's last change is still
    // unanswered, so repeated wishes cost one query.
    if (!Known(r)) {
        if (!QueryAfter(r.lastChange)) {
            out.notes.push_back(Name(relay) + ": its state is not known yet; asking the controller before switching " +
                                Word(r.wish->on));
            SendQuery(now, out);
        }
        return;
    }
    if (*r.confirmed == r.wish->on) {
        r.wish.reset();
        return;
    }
    // With kMaxTogglesPerWish = 3, toggles 1, 2 and 3 are sent. The fourth call finding the state
    // still different gives up instead.
    if (r.wish->toggles >= kMaxTogglesPerWish) {
        out.gaveUp.push_back(Name(relay) + ": gave up switching " + Word(r.wish->on) + " after " +
                             std::to_string(kMaxTogglesPerWish) + " toggles the controller did not carry out");
        r.wish.reset();
        return;
    }
    ++r.wish->toggles;
    SendToggle(relay, now, out);
}

// The front is the oldest, because Send appends in sequence order.
std::optional<RelaySwitching::Clock::time_point> RelaySwitching::SilentAt() const
{
    if (m_unanswered.empty())
        return std::nullopt;
    return m_unanswered.front().at + kSilenceLimit;
}

// newestQuery ends as the last Report in deque order, which is the highest-numbered one. It points
// into m_unanswered, so a Waiting must not be used after that deque changes.
RelaySwitching::Waiting RelaySwitching::Unanswered() const
{
    Waiting waiting;
    for (const Sent& s : m_unanswered) {
        if (s.expect == Expect::Toggle)
            waiting.toggle[static_cast<std::size_t>(s.relay - 1)] = true;
        if (s.expect == Expect::AllOn || s.expect == Expect::AllOff)
            waiting.all = true;
        if (s.expect == Expect::Report)
            waiting.newestQuery = &s;
    }
    return waiting;
}

// Example: a toggle sent at t = 10 with no later query makes a query due at t = 12. If a query
// sent at t = 11 is unanswered, it is due at t = 16 instead.
std::optional<RelaySwitching::Clock::time_point> RelaySwitching::QueryDue(int relay, const Waiting& waiting) const
{
    const Relay& r = At(relay);
    const bool inFlight = waiting.InFlight(relay);
    if (!inFlight && !(r.wish && !Known(r)))
        return std::nullopt;
    // The newest query is the only one that can have been sent after the change, if any was.
    if (waiting.QueryAfter(r.lastChange))
        return waiting.newestQuery->at + kQueryRepeatWait;
    return inFlight ? r.lastChangeAt + kToggleAnswerWait : Clock::time_point{};  // a wish asks at once
}

// Example: unanswered are 4 (query), 5 (toggle relay 1), 6 (toggle relay 2). An ack for relay 2
// erases 4 to 6 and returns 6. A second such ack finds nothing and returns 6 again.
template <class Answers>
std::uint64_t RelaySwitching::Match(Answers answers)
{
    const auto answered = std::find_if(m_unanswered.begin(), m_unanswered.end(), answers);
    if (answered == m_unanswered.end())
        return m_answeredUpTo;
    // The controller answers in order: whatever was sent before this will never be answered.
    m_answeredUpTo = std::max(m_answeredUpTo, answered->sequence);
    m_unanswered.erase(m_unanswered.begin(), answered + 1);
    return m_answeredUpTo;
}

// Each send gets the next number, so sequence order equals the order of out.send.
std::uint64_t RelaySwitching::Send(std::string bytes, Expect expect, int relay, Clock::time_point now, Outcome& out)
{
    out.send.push_back(std::move(bytes));
    m_unanswered.push_back(Sent{++m_sequence, expect, relay, now});
    return m_sequence;
}

void RelaySwitching::SendToggle(int relay, Clock::time_point now, Outcome& out)
{
    Relay& r = At(relay);
    r.lastChange = Send(RelayCommand(relay), Expect::Toggle, relay, now, out);
    r.lastChangeAt = now;
}

void RelaySwitching::SendQuery(Clock::time_point now, Outcome& out)
{
    Send(std::string(kStateQuery), Expect::Report, 0, now, out);
}

}  // namespace homepanel
