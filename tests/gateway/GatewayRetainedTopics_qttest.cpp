// Nothing stale on the broker: the real gateway, restarted with changed
// settings, migrates or clears what it published before and nothing else,
// whatever its record says; the record survives full disks, crashes and
// links; --remove leaves no retained topic of ours and refuses while the
// gateway runs.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "bridge/TopicRecord.h"
#include "gateway/GatewayRig.h"

namespace homepanel::test {
namespace {

constexpr std::size_t kPerEntityDocuments = 73;
const QString kCleanupDone = QStringLiteral("retained topics this configuration no longer publishes");
// A document of another client on the same broker: never ours to clear.
const std::string kForeignDocument = DeviceTopic("cellar-gateway");
const std::string kForeignState = "cellar/relay/1/state";

bool IsPerEntityDocument(const ReceivedMessage& m)
{
    return IsDiscovery(m) && !m.topic.starts_with(kDiscovery + "/device/");
}

std::size_t DiscoveryDocumentsOf(const std::map<std::string, std::string>& retained, const std::string& clientId)
{
    std::size_t count = 0;
    for (const auto& [topic, payload] : retained)
        count += topic.starts_with(kDiscovery + "/") && topic.find("/" + clientId + "/") != std::string::npos ? 1 : 0;
    return count;
}

class GatewayRetainedTopics : public GatewayRig {
protected:
    void SetUp() override
    {
        GatewayRig::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_watcher->Publish(kForeignDocument, R"({"dev":{"ids":["cellar"]}})", true));
        MqttTestClient other(m_broker.Port());
        ASSERT_TRUE(other.Connect() && other.Subscribe("cellar/#") && other.Publish(kForeignState, "ON", true));
    }

    // Runs the gateway with these [MQTT_Config] lines until the broker, and
    // then the watcher, has everything it published on connecting, the
    // clearing of stale topics included.
    void Run(const QByteArray& mqttLines)
    {
        m_gateway.ClearLog();
        m_gateway.WriteConfig(
            GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), "PollSeconds=0\n" + mqttLines, kNamesSection));
        ASSERT_TRUE(m_gateway.Start());
        ASSERT_TRUE(m_gateway.WaitForLog(kCleanupDone, kGatewayDeadline));
        ASSERT_TRUE(m_watcher->CatchUp(kGatewayDeadline));
    }

    void Stop()
    {
        m_gateway.SendSignal(SIGTERM);
        ASSERT_TRUE(m_gateway.WaitForEnd(kGatewayDeadline));
    }

    void Kill(int signalNumber)
    {
        m_gateway.SendSignal(signalNumber);
        ASSERT_TRUE(m_gateway.WaitForEnd(kGatewayDeadline));
    }

    QString RecordPath() const
    {
        return m_gateway.StateFolder() + "/" +
               QString::fromStdString(
                   TopicRecordFileName("127.0.0.1", m_broker.Port(), m_gateway.ConfigPath().toStdString()));
    }

    QByteArray Record() const
    {
        QFile file(RecordPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The gateway with the failure shim preloaded, failing as `failing` says.
    void Preload(const char* failing)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HOMEPANEL_FAIL_SHIM));
        environment.insert(QStringLiteral("HOMEPANEL_FAIL"), QString::fromLatin1(failing));
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
        m_gateway.SetEnvironment(environment);
    }

    void ExpectOnlyTheDeviceDocumentOf(const std::string& clientId)
    {
        const auto retained = RetainedOnBroker(m_broker.Port());
        EXPECT_EQ(DiscoveryDocumentsOf(retained, clientId), 1u);
        EXPECT_EQ(retained.count(DeviceTopic(clientId)), 1u);
    }

    void ExpectForeignTopicsKept()
    {
        const auto retained = RetainedOnBroker(m_broker.Port());
        EXPECT_EQ(retained.count(kForeignDocument), 1u);
        EXPECT_EQ(retained.count(kForeignState), 1u);
    }
};

// An install that ran the per-entity documents: each gets the migration
// marker before the device document, and is cleared after it.
TEST_F(GatewayRetainedTopics, PerEntityDocumentsMigrateToTheDeviceDocumentAndGo)
{
    Run("DiscoveryMode=entities\n");
    ASSERT_TRUE(m_watcher->WaitForCount(IsPerEntityDocument, kPerEntityDocuments, kGatewayDeadline));
    Stop();
    m_watcher->Clear();

    Run("DiscoveryMode=device\n");
    const auto messages = m_watcher->Messages();
    std::map<std::string, std::vector<std::size_t>> markers, clearings;
    std::optional<std::size_t> device;
    for (std::size_t k = 0; k < messages.size(); ++k) {
        const ReceivedMessage& m = messages[k];
        if (IsMigrationMarker(m))
            markers[m.topic].push_back(k);
        else if (IsDiscoveryTopic(m) && m.payload.empty())
            clearings[m.topic].push_back(k);
        else if (m.topic == kDeviceTopic && !device)
            device = k;
    }
    ASSERT_TRUE(device);
    EXPECT_EQ(markers.size(), kPerEntityDocuments);
    EXPECT_EQ(clearings.size(), kPerEntityDocuments);
    for (const auto& [topic, at] : markers) {
        SCOPED_TRACE(topic);
        ASSERT_EQ(at.size(), 1u);
        EXPECT_LT(at.front(), *device);
        ASSERT_EQ(clearings[topic].size(), 1u);
        EXPECT_GT(clearings[topic].front(), *device);
    }
    const auto retained = RetainedOnBroker(m_broker.Port());
    EXPECT_EQ(DiscoveryDocumentsOf(retained, kClientId), 1u);
    EXPECT_EQ(retained.count(kDeviceTopic), 1u);
    ExpectForeignTopicsKept();
}

struct ChangeCase {
    const char* name;
    QByteArray before, after;
    std::string clientIdAfter, baseAfter;
    std::size_t documentsAfter;  // ours on the broker at the end
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class GatewaySettingsChange : public GatewayRetainedTopics, public testing::WithParamInterface<ChangeCase> {};

// Whatever changes, the broker ends with exactly one set of our documents and
// states: those of the settings now.
TEST_P(GatewaySettingsChange, LeavesExactlyOneSetBehind)
{
    const ChangeCase& change = GetParam();
    Run(change.before);
    Stop();
    Run(change.after);
    const auto retained = RetainedOnBroker(m_broker.Port());
    std::size_t documents = 0, states = 0;
    for (const auto& [topic, payload] : retained) {
        if (topic == kForeignDocument || topic == kForeignState)
            continue;
        if (topic.starts_with(kDiscovery + "/")) {
            ++documents;
            EXPECT_NE(topic.find("/" + change.clientIdAfter + "/"), std::string::npos) << topic;
        } else {
            ++states;
            EXPECT_TRUE(topic.starts_with(change.baseAfter + "/")) << topic;
        }
    }
    EXPECT_EQ(documents, change.documentsAfter);
    EXPECT_GT(states, 0u);
    ExpectForeignTopicsKept();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, GatewaySettingsChange,
    testing::Values(
        ChangeCase{"ClientId", "ClientId=gw-one\n", "ClientId=gw-two\n", "gw-two", "homepanel", 1},
        ChangeCase{"ClientIdPerEntity", "ClientId=gw-one\nDiscoveryMode=entities\n",
                   "ClientId=gw-two\nDiscoveryMode=entities\n", "gw-two", "homepanel", kPerEntityDocuments},
        ChangeCase{"BaseTopic", "BaseTopic=house/one\n", "BaseTopic=house/two\n", kClientId, "house/two", 1},
        ChangeCase{"BackToPerEntity", "", "DiscoveryMode=entities\n", kClientId, "homepanel", kPerEntityDocuments},
        ChangeCase{"DiscoveryOff", "", "DiscoveryPrefix=\n", "", "homepanel", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Two gateways on one broker, their records in one state folder: restarting
// either clears nothing of the other's.
TEST_F(GatewayRetainedTopics, ASecondGatewayKeepsItsDocuments)
{
    GatewayProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("STATE_DIRECTORY"), m_gateway.StateFolder());
    second.SetEnvironment(environment);
    second.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(),
                                  "PollSeconds=0\nClientId=gw-second\nBaseTopic=second\n"));
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.WaitForLog(kCleanupDone, kGatewayDeadline));

    Run("ClientId=gw-first\n");
    Stop();
    Run("ClientId=gw-first\nDiscoveryMode=entities\n");  // our own documents change form
    second.SendSignal(SIGTERM);
    ASSERT_TRUE(second.WaitForEnd(kGatewayDeadline));
    second.ClearLog();
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.WaitForLog(kCleanupDone, kGatewayDeadline));

    EXPECT_EQ(QDir(m_gateway.StateFolder()).entryList({QStringLiteral("*.topics")}, QDir::Files).size(), 2);
    const auto retained = RetainedOnBroker(m_broker.Port());
    EXPECT_EQ(DiscoveryDocumentsOf(retained, "gw-second"), 1u);
    EXPECT_EQ(retained.count(DeviceTopic("gw-second")), 1u);
    EXPECT_EQ(retained.count("second/status"), 1u);
    EXPECT_EQ(DiscoveryDocumentsOf(retained, "gw-first"), kPerEntityDocuments);
    ExpectForeignTopicsKept();
}

// For a retired controller: every retained topic of ours goes, the
// documents of both forms, the states and the availability; nothing else.
TEST_F(GatewayRetainedTopics, RemoveLeavesNoRetainedTopicOfOurs)
{
    Run("DiscoveryMode=entities\n");
    Confirm("RELAY-STATE-255,0,0,0,5,OK", Topic("relay/3/state"), "ON");
    Stop();
    Run("");
    Stop();
    ASSERT_FALSE(RetainedOnBroker(m_broker.Port()).empty());

    EXPECT_EQ(m_gateway.RunToEnd({QStringLiteral("--config"), m_gateway.ConfigPath(), QStringLiteral("--remove")},
                                 kGatewayDeadline),
              0)
        << m_gateway.Log().toStdString();
    const auto retained = RetainedOnBroker(m_broker.Port());
    for (const auto& [topic, payload] : retained)
        EXPECT_TRUE(topic == kForeignDocument || topic == kForeignState) << topic << " = " << payload;
    ExpectForeignTopicsKept();
    EXPECT_TRUE(QDir(m_gateway.StateFolder()).entryList({QStringLiteral("*.topics")}, QDir::Files).isEmpty());
}

// A first start, with no record, sends its own topics and nothing else: no
// marker, no clearing of topics that never held anything.
TEST_F(GatewayRetainedTopics, AFirstStartSendsNothingButItsOwnTopics)
{
    Run("");
    const auto messages = m_watcher->Messages();
    EXPECT_EQ(m_watcher->Count(IsMigrationMarker), 0u);
    EXPECT_EQ(m_watcher->Count([](const ReceivedMessage& m) { return m.payload.empty(); }), 0u);
    EXPECT_EQ(m_watcher->Count([](const ReceivedMessage& m) { return IsDiscovery(m) && m.topic != kForeignDocument; }),
              1u);
    ExpectForeignTopicsKept();
}

// Another gateway is running under the settings a record names (a record
// copied from it, or settings it took up after ours were changed): nothing of
// it is cleared, at a start or by --remove, and a line says why.
TEST_F(GatewayRetainedTopics, ARunningGatewayNamedByTheRecordKeepsEverything)
{
    GatewayProcess other;
    other.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(),
                                 "PollSeconds=0\nClientId=gw-other\nBaseTopic=other\n"));
    ASSERT_TRUE(other.Start());
    ASSERT_TRUE(other.WaitForLog(kCleanupDone, kGatewayDeadline));
    const auto othersTopics = [this] {
        std::size_t count = 0;
        for (const auto& [topic, payload] : RetainedOnBroker(m_broker.Port()))
            count += topic.starts_with("other/") || topic.find("/gw-other/") != std::string::npos ? 1 : 0;
        return count;
    };
    const std::size_t before = othersTopics();
    ASSERT_GE(before, 4u);  // its status, two link statuses, its device document

    // Its record, copied into our state folder as if it were ours.
    QFile copied(
        QDir(other.StateFolder()).entryInfoList({QStringLiteral("*.topics")}, QDir::Files).value(0).filePath());
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    QByteArray text = copied.readAll();
    text.replace(other.ConfigPath().toUtf8(), m_gateway.ConfigPath().toUtf8());
    ASSERT_TRUE(QDir().mkpath(m_gateway.StateFolder()));
    QFile record(RecordPath());
    ASSERT_TRUE(record.open(QIODevice::WriteOnly) && record.write(text) == text.size());
    record.close();

    Run("ClientId=gw-mine\nBaseTopic=mine\n");
    EXPECT_TRUE(m_gateway.Log().contains(QStringLiteral("reads \"online\""))) << m_gateway.Log().toStdString();
    EXPECT_EQ(othersTopics(), before);
    Stop();
    ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate) && record.write(text) == text.size());
    record.close();
    EXPECT_EQ(m_gateway.RunToEnd({QStringLiteral("--config"), m_gateway.ConfigPath(), QStringLiteral("--remove")},
                                 kGatewayDeadline),
              0)
        << m_gateway.Log().toStdString();
    EXPECT_EQ(othersTopics(), before);
    ExpectForeignTopicsKept();
    other.SendSignal(SIGTERM);
    EXPECT_TRUE(other.WaitForEnd(kGatewayDeadline));
}

// The defaults taken up by a second gateway after ours was renamed: ours,
// restarted, leaves the second one's device alone while it runs.
TEST_F(GatewayRetainedTopics, SettingsAnotherGatewayTookUpAreItsOwn)
{
    Run("");
    Stop();
    GatewayProcess second;
    second.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), "PollSeconds=0\n"));
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.WaitForLog(kCleanupDone, kGatewayDeadline));

    Run("ClientId=gw-renamed\n");
    ExpectOnlyTheDeviceDocumentOf(kClientId);
    ExpectOnlyTheDeviceDocumentOf("gw-renamed");
    second.SendSignal(SIGTERM);
    EXPECT_TRUE(second.WaitForEnd(kGatewayDeadline));
}

struct InterruptionCase {
    const char* name;
    int signalNumber;
};

void PrintTo(const InterruptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class GatewayInterruptedChange : public GatewayRetainedTopics, public testing::WithParamInterface<InterruptionCase> {};

// A change of ClientId stopped right after the gateway recorded it, before
// the old documents were confirmed cleared: the next start finishes it.
TEST_P(GatewayInterruptedChange, LeavesNoOldDocumentBehind)
{
    Run("ClientId=gw-one\nDiscoveryMode=entities\n");
    Stop();
    m_gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(),
                                     "PollSeconds=0\nClientId=gw-two\nDiscoveryMode=entities\n", kNamesSection));
    ASSERT_TRUE(m_gateway.Start());
    // Recorded on connecting, before anything of the change went out.
    ASSERT_TRUE(WaitFor([this] { return Record().contains("\nclient-id gw-two\n"); }, kGatewayDeadline));
    Kill(GetParam().signalNumber);

    Run("ClientId=gw-two\nDiscoveryMode=entities\n");
    const auto retained = RetainedOnBroker(m_broker.Port());
    EXPECT_EQ(DiscoveryDocumentsOf(retained, "gw-one"), 0u);
    EXPECT_EQ(DiscoveryDocumentsOf(retained, "gw-two"), kPerEntityDocuments);
    EXPECT_FALSE(Record().contains("earlier-")) << Record().toStdString();
    ExpectForeignTopicsKept();
}

INSTANTIATE_TEST_SUITE_P(Signals, GatewayInterruptedChange,
                         testing::Values(InterruptionCase{"Killed", SIGKILL}, InterruptionCase{"Terminated", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writing the record fails at one step, as on a full disk: the old record is
// kept byte for byte, one line says so, no temporary file stays; the broker
// still ends tidy, since what is cleared is what it shows.
TEST_F(GatewayRetainedTopics, AFailedWriteKeepsTheOldRecord)
{
    for (const char* failing : {"record-write", "record-fsync", "record-rename"}) {
        SCOPED_TRACE(failing);
        m_gateway.SetEnvironment(QProcessEnvironment::systemEnvironment());
        Run("DiscoveryMode=entities\n");
        Stop();
        const QByteArray old = Record();
        ASSERT_TRUE(old.contains("topic ")) << old.toStdString();
        Preload(failing);
        Run("");
        EXPECT_EQ(Record(), old);
        EXPECT_EQ(m_gateway.Log().count(QStringLiteral("cannot record")), 1) << m_gateway.Log().toStdString();
        EXPECT_FALSE(QFile::exists(RecordPath() + ".new"));
        Stop();
        ExpectOnlyTheDeviceDocumentOf(kClientId);
    }
}

// The gateway dies at each step of writing the record: the record is the
// old one, whole, and the next start leaves nothing stale.
TEST_F(GatewayRetainedTopics, ACrashWhileWritingLeavesAWholeRecord)
{
    for (const char* failing : {"crash-at-record-write", "crash-at-record-fsync", "crash-at-record-rename"}) {
        SCOPED_TRACE(failing);
        m_gateway.SetEnvironment(QProcessEnvironment::systemEnvironment());
        Run("DiscoveryMode=entities\n");
        Stop();
        const QByteArray old = Record();
        Preload(failing);
        m_gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(),
                                         "PollSeconds=0\nClientId=gw-new\n", kNamesSection));
        ASSERT_TRUE(m_gateway.Start());
        ASSERT_TRUE(m_gateway.WaitForEnd(kGatewayDeadline));
        EXPECT_EQ(m_gateway.ExitStatus(), QProcess::CrashExit);
        EXPECT_EQ(Record(), old);

        m_gateway.SetEnvironment(QProcessEnvironment::systemEnvironment());
        Run("ClientId=gw-new\n");
        Stop();
        const auto retained = RetainedOnBroker(m_broker.Port());
        EXPECT_EQ(DiscoveryDocumentsOf(retained, kClientId), 0u);
        ExpectOnlyTheDeviceDocumentOf("gw-new");
        // Back to where each round starts.
        ASSERT_EQ(m_gateway.RunToEnd({QStringLiteral("--config"), m_gateway.ConfigPath(), QStringLiteral("--remove")},
                                     kGatewayDeadline),
                  0);
    }
}

// A state folder on a full disk (a 64 KiB tmpfs): the record is kept as it
// was, with one line; mounting needs root, so elsewhere it is skipped.
TEST_F(GatewayRetainedTopics, AFullDiskKeepsTheRecord)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray path = folder.path().toUtf8();
    if (mount("tmpfs", path.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        QByteArray path;
        ~Unmount() { umount2(path.constData(), MNT_DETACH); }
    } unmount{path};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("STATE_DIRECTORY"), folder.path());
    m_gateway.SetEnvironment(environment);
    Run("DiscoveryMode=entities\n");
    Stop();
    const QString record =
        folder.path() + "/" +
        QString::fromStdString(TopicRecordFileName("127.0.0.1", m_broker.Port(), m_gateway.ConfigPath().toStdString()));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray old = file.readAll();
    file.close();
    ASSERT_TRUE(old.contains("topic "));
    QFile filler(folder.filePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(1024, 'x')) > 0) {
    }
    filler.close();

    Run("ClientId=gw-new\n");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
    EXPECT_EQ(m_gateway.Log().count(QStringLiteral("cannot record")), 1) << m_gateway.Log().toStdString();
    Stop();
}

// A record that is a symbolic link: never followed, neither read nor written
// through; what it points to stays as it was.
TEST_F(GatewayRetainedTopics, ARecordThatIsALinkIsNeverFollowed)
{
    ASSERT_TRUE(QDir().mkpath(m_gateway.StateFolder()));
    const QString target = m_gateway.Folder() + "/precious";
    QFile precious(target);
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly) && precious.write("precious\n") == 9);
    precious.close();
    ASSERT_TRUE(QFile::link(target, RecordPath()));
    Run("");
    Stop();
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), "precious\n");
    EXPECT_TRUE(QFileInfo(RecordPath()).isSymLink());
    EXPECT_EQ(m_gateway.Log().count(QStringLiteral("symbolic link")), 1) << m_gateway.Log().toStdString();
}

// A corrupt record is ignored, and the documents the broker shows to be ours
// are migrated as without any record.
TEST_F(GatewayRetainedTopics, ACorruptRecordStillMigrates)
{
    Run("DiscoveryMode=entities\n");
    Stop();
    QFile record(RecordPath());
    ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
    record.write("\x01\x02 not a record");
    record.close();
    Run("");
    ExpectOnlyTheDeviceDocumentOf(kClientId);
    ExpectForeignTopicsKept();
}

// Documents a broker brings back (restored from an old store) after the
// migration was confirmed are cleared again on the next connection.
TEST_F(GatewayRetainedTopics, DocumentsTheBrokerBringsBackAreClearedAgain)
{
    Run("DiscoveryMode=entities\n");
    std::map<std::string, std::string> perEntity;
    for (const auto& [topic, payload] : RetainedOnBroker(m_broker.Port()))
        if (topic.starts_with(kDiscovery + "/") && topic.find("/" + kClientId + "/") != std::string::npos)
            perEntity[topic] = payload;
    ASSERT_EQ(perEntity.size(), kPerEntityDocuments);
    Stop();
    Run("");
    for (const auto& [topic, payload] : perEntity)
        ASSERT_TRUE(m_watcher->Publish(topic, payload, true));
    // A client taking the gateway's ClientId over ends its session; it reconnects.
    m_gateway.ClearLog();
    {
        MqttTestClient::Options options;
        options.clientId = kClientId;
        MqttTestClient intruder(m_broker.Port(), options);
        ASSERT_TRUE(intruder.Connect());
    }
    ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("cleared 73 retained topics"), kGatewayDeadline))
        << m_gateway.Log().toStdString();
    ExpectOnlyTheDeviceDocumentOf(kClientId);
}

// --remove while the gateway runs would be undone at once: refused in one
// line, exit 1, everything kept; --force removes anyway.
TEST_F(GatewayRetainedTopics, RemoveRefusesWhileTheGatewayIsOnline)
{
    Run("");
    GatewayProcess removal;
    const QStringList args{QStringLiteral("--config"), m_gateway.ConfigPath(), QStringLiteral("--remove")};
    EXPECT_EQ(removal.RunToEnd(args, kGatewayDeadline), 1);
    // Beside the line that the broker was reached, one line: why not.
    EXPECT_EQ(removal.Log().count('\n'), 2) << removal.Log().toStdString();
    EXPECT_EQ(removal.Log().count(QStringLiteral("not removed: 'homepanel/status' reads \"online\"")), 1)
        << removal.Log().toStdString();
    ExpectOnlyTheDeviceDocumentOf(kClientId);
    EXPECT_EQ(removal.RunToEnd(args + QStringList{QStringLiteral("--force")}, kGatewayDeadline), 0)
        << removal.Log().toStdString();
    EXPECT_EQ(RetainedOnBroker(m_broker.Port()).count(kDeviceTopic), 0u);
}

// A record that is damaged, or names a topic that is not ours, costs one log
// line and clears nothing.
TEST_F(GatewayRetainedTopics, AnUnusableRecordClearsNothing)
{
    const std::string file = m_gateway.StateFolder().toStdString() + "/" +
                             TopicRecordFileName("127.0.0.1", m_broker.Port(), m_gateway.ConfigPath().toStdString());
    ASSERT_TRUE(QDir().mkpath(m_gateway.StateFolder()));
    const std::string broker = "127.0.0.1:" + std::to_string(m_broker.Port());
    for (const std::string& text : {std::string("\x01\x02 not a record"),
                                    "broker " + broker +
                                        "\nconfiguration c\nbase-topic cellar\ndiscovery-prefix homeassistant\n"
                                        "client-id cellar-gateway\ntopic " +
                                        kForeignDocument + "\ntopic " + kForeignState + "\n"}) {
        QFile record(QString::fromStdString(file));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write(QByteArray::fromStdString(text));
        record.close();
        Run("");
        EXPECT_EQ(m_gateway.Log().count(QStringLiteral("is not used")), 1) << m_gateway.Log().toStdString();
        Stop();
        ExpectForeignTopicsKept();
    }
}

}  // namespace
}  // namespace homepanel::test
