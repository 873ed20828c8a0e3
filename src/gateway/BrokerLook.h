#pragma once
// A bounded look at the retained topics the broker holds under some topic
// filters: subscribe to them, then publish a message of our own (not
// retained) to a topic also subscribed; the broker hands over everything
// retained for a subscription before it handles our next packet, so once our
// message comes back the look is complete. The subscriptions are then
// dropped. A broker that does not answer within kLookDeadline leaves the look
// incomplete, and the caller then clears nothing.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/CleanupPlan.h"
#include "gateway/MqttConnection.h"

namespace homepanel::gateway {

// Long enough for a slow broker on a small machine; everything of the
// connection waits for it only when the broker does not answer at all.
inline constexpr std::chrono::milliseconds kLookDeadline{5000};

class BrokerLook : public QObject {
    Q_OBJECT
public:
    // endTopic: where our own end-of-look message goes; under the base topic,
    // which a broker's access rules let the gateway publish to.
    BrokerLook(MqttConnection& mqtt, std::string endTopic, QObject* parent = nullptr);

    // On a connected session. done gets what the broker holds, or nullopt
    // when the look did not finish in time.
    void Begin(std::vector<std::string> filters, std::function<void(std::optional<HeldTopics>)> done);
    // The session ended: the look is dropped without calling done.
    void Cancel();
    // True when the message is the look's (and so no one else's): one under
    // its filters while it lasts, or its end message.
    bool Take(const MqttMessage& message);

private:
    void Finish(std::optional<HeldTopics> held);

    MqttConnection& m_mqtt;
    std::string m_endTopic;
    std::vector<std::string> m_filters;
    std::string m_endPayload;
    int m_looks = 0;
    HeldTopics m_held;
    std::function<void(std::optional<HeldTopics>)> m_done;
    QTimer m_deadline;
};

}  // namespace homepanel::gateway
