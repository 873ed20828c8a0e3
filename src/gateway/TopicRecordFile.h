#pragma once
// The record of the retained topics published to one broker (see
// bridge/RetainedTopics.h) on disk, in the state folder: read once at the
// start, written atomically (a temporary file renamed over the old one), so a
// crash leaves the old record or the new one, never half of one.
#include <optional>
#include <string>
#include <vector>

#include "bridge/GatewayConfig.h"

namespace homepanel::gateway {

class TopicRecordFile {
public:
    // folder: from StateFolder(); empty when none could be named, and then
    // nothing is read or written. configuration: the INI file's absolute path.
    TopicRecordFile(std::string folder, const MqttSettings& mqtt, std::string configuration);

    std::string Path() const { return m_path; }
    // The topics remembered. Without a record, what an earlier gateway without
    // one published (AssumedEarlierTopics); a record that cannot be read or
    // used is logged in one line and remembers nothing.
    std::vector<std::string> Load();
    // Writes when the topics differ from those last written; a failure is
    // logged (once until a write succeeds) and changes nothing on the broker.
    void Save(const std::vector<std::string>& topics);
    // Nothing remembered any more: the file removed.
    bool Remove();

private:
    MqttSettings m_mqtt;
    std::string m_configuration;
    std::string m_path;
    std::optional<std::vector<std::string>> m_written;
    bool m_failureLogged = false;
};

}  // namespace homepanel::gateway
