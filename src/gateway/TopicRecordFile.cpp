#include "gateway/TopicRecordFile.h"

#include <QByteArray>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <variant>

#include "bridge/RetainedTopics.h"
#include "gateway/GatewayLog.h"
#include "gateway/RegularFile.h"

namespace homepanel::gateway {
namespace {

// A record of a few hundred topics is some 20 KiB.
constexpr std::size_t kLargestRecord = 1024 * 1024;

}  // namespace

TopicRecordFile::TopicRecordFile(std::string folder, const MqttSettings& mqtt, std::string configuration)
    : m_mqtt(mqtt), m_configuration(std::move(configuration))
{
    if (!folder.empty())
        m_path = folder + "/" + TopicRecordFileName(mqtt.host, mqtt.port, m_configuration);
}

std::vector<std::string> TopicRecordFile::Load()
{
    if (m_path.empty())
        return AssumedEarlierTopics(m_mqtt);
    std::error_code error;
    if (!std::filesystem::exists(m_path, error) && !error)
        return AssumedEarlierTopics(m_mqtt);
    const auto ignored = [&](const std::string& why) {
        Log("the record of topics published earlier, '" + m_path + "', is not used (" + why +
            "); nothing published earlier is cleared");
        return std::vector<std::string>{};
    };
    const RegularFileText read = ReadRegularFile(m_path, kLargestRecord);
    if (!read.problem.empty())
        return ignored(read.problem);
    const std::string& text = read.text;
    if (text.size() >= kLargestRecord)
        return ignored("it is larger than any this program writes");
    auto record = ReadTopicRecord(text, m_mqtt.host + ":" + std::to_string(m_mqtt.port), m_configuration);
    if (const auto* why = std::get_if<std::string>(&record))
        return ignored(*why);
    m_written = std::get<TopicRecord>(record).topics;
    return std::move(std::get<TopicRecord>(record).topics);
}

void TopicRecordFile::Save(const std::vector<std::string>& topics)
{
    if (m_path.empty() || m_written == topics)
        return;
    const auto failed = [&](const std::string& why) {
        if (!std::exchange(m_failureLogged, true))
            Log("cannot record the topics published in '" + m_path + "' (" + why +
                "): a later configuration cannot clear them");
    };
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), error);
    if (error)
        return failed(error.message());
    QSaveFile file(QString::fromStdString(m_path));
    const QByteArray text = QByteArray::fromStdString(WriteTopicRecord(RecordOf(m_mqtt, m_configuration, topics)));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return failed(file.errorString().toStdString());
    m_written = topics;
    m_failureLogged = false;
}

bool TopicRecordFile::Remove()
{
    std::error_code error;
    if (!m_path.empty())
        std::filesystem::remove(m_path, error);
    m_written.reset();
    return !error;
}

}  // namespace homepanel::gateway
