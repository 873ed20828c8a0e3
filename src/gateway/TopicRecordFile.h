#pragma once
// The record of what was published to one broker (see bridge/TopicRecord.h)
// on disk, in the state folder: read once at the start, written so that a
// full disk, a crash at any point or a symbolic link never leaves it empty,
// half written or written elsewhere. A new record goes to a temporary file
// beside it, opened without following links, written, flushed to the disk
// and checked, then renamed over the old one; any failure keeps the old
// record, with one log line.
#include <optional>
#include <string>
#include <vector>

#include "bridge/GatewayConfig.h"
#include "bridge/TopicLedger.h"

namespace homepanel::gateway {

class TopicRecordFile {
public:
    // folder: from StateFolder(); empty when none could be named, and then
    // nothing is read or written. configuration: the INI file's absolute path.
    TopicRecordFile(std::string folder, const MqttSettings& mqtt, std::string configuration);

    std::string Path() const { return m_path; }
    // The earlier settings the record names (none without a record); a record
    // that cannot be read or used is logged in one line and names none.
    std::vector<Identity> Load();
    // Writes when the content differs from what was last written; a failure
    // is logged (once until a write succeeds), keeps the old record and
    // changes nothing on the broker.
    bool Save(const std::vector<Identity>& earlier, const std::vector<std::string>& topics);
    // Nothing remembered any more: the file removed.
    bool Remove();

private:
    MqttSettings m_mqtt;
    std::string m_configuration;
    std::string m_path;
    std::optional<std::string> m_written;
    bool m_failureLogged = false;
};

}  // namespace homepanel::gateway
