#include "SimCommandLine.h"

#include <QCommandLineParser>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace homepanel::sim {
namespace {

constexpr qulonglong kMaxPort = 65535;
constexpr qulonglong kMaxIntervalMs = 3'600'000;
constexpr double kMaxFaultSeconds = 86'400.0;
constexpr double kMillisecondsPerSecond = 1000.0;

// Sets one option from its value text; an error message when the text is bad.
using ApplyOption = std::function<std::optional<QString>(SimOptions&, const QString&)>;

struct OptionRow {
    const char* name;
    const char* valueName;  // nullptr for a switch
    const char* description;
    ApplyOption apply;
};

std::optional<qulonglong> ReadUnsigned(const QString& text, qulonglong highest)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (!ok || value > highest)
        return std::nullopt;
    return value;
}

// A whole number option between 0 and highest, stored by `store`.
template <typename Store>
ApplyOption Unsigned(qulonglong highest, Store store)
{
    return [highest, store](SimOptions& options, const QString& text) -> std::optional<QString> {
        const std::optional<qulonglong> value = ReadUnsigned(text, highest);
        if (!value)
            return QStringLiteral("'%1' is not a whole number from 0 to %2").arg(text).arg(highest);
        store(options, *value);
        return std::nullopt;
    };
}

// A positive number of seconds, fractions allowed, kept in whole milliseconds.
template <typename Store>
ApplyOption Seconds(Store store)
{
    return [store](SimOptions& options, const QString& text) -> std::optional<QString> {
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0.0 || seconds > kMaxFaultSeconds)
            return QStringLiteral("'%1' is not a number of seconds above 0 and up to %2")
                .arg(text)
                .arg(kMaxFaultSeconds);
        const auto ms = static_cast<long long>(std::ceil(seconds * kMillisecondsPerSecond));
        store(options, std::chrono::milliseconds(ms));
        return std::nullopt;
    };
}

template <typename Store>
ApplyOption Switch(Store store)
{
    return [store](SimOptions& options, const QString&) -> std::optional<QString> {
        store(options);
        return std::nullopt;
    };
}

std::optional<QString> ApplyAddress(SimOptions& options, const QString& text)
{
    QHostAddress address;
    if (!address.setAddress(text))
        return QStringLiteral("'%1' is not an IP address").arg(text);
    options.address = address;
    return std::nullopt;
}

const std::vector<OptionRow>& OptionTable()
{
    using std::chrono::milliseconds;
    static const std::vector<OptionRow> table{
        {"address", "ip", "Address to listen on (default 127.0.0.1).", ApplyAddress},
        {"port", "port", "Port for relay commands and sensor frames (default 4197; 0 = any free port).",
         Unsigned(kMaxPort, [](SimOptions& o, qulonglong v) { o.port = static_cast<quint16>(v); })},
        {"sensor-port", "port", "Extra port that carries sensor frames only (0 = any free port).",
         Unsigned(kMaxPort, [](SimOptions& o, qulonglong v) { o.sensorPort = static_cast<quint16>(v); })},
        {"frame-interval-ms", "ms", "Time between two sensor frames (default 250; 0 = no frames).",
         Unsigned(kMaxIntervalMs, [](SimOptions& o, qulonglong v) { o.frameInterval = milliseconds(v); })},
        {"message-gap-ms", "ms", "Least time between two messages on one connection (default 10).",
         Unsigned(kMaxIntervalMs, [](SimOptions& o, qulonglong v) { o.messageGap = milliseconds(v); })},
        {"latency-ms", "ms", "Carry out and answer each relay command this long after it arrived (default 0).",
         Unsigned(kMaxIntervalMs, [](SimOptions& o, qulonglong v) { o.latency = milliseconds(v); })},
        {"hold-replies-ms", "ms", "Send each reply this long after its command was carried out (default 0).",
         Unsigned(kMaxIntervalMs, [](SimOptions& o, qulonglong v) { o.holdReplies = milliseconds(v); })},
        {"seed", "number", "Seed of the sensor values and the fault bytes (default 4197).",
         Unsigned(std::numeric_limits<std::uint32_t>::max(),
                  [](SimOptions& o, qulonglong v) { o.seed = static_cast<std::uint32_t>(v); })},
        {"close-after", "seconds", "Fault: close each connection this long after it was accepted.",
         Seconds([](SimOptions& o, milliseconds v) { o.faults.closeAfter = v; })},
        {"reset-after", "seconds", "Fault: reset each connection this long after it was accepted.",
         Seconds([](SimOptions& o, milliseconds v) { o.faults.resetAfter = v; })},
        {"freeze-after", "seconds", "Fault: this long after the start, freeze the path (see --freeze-for).",
         Seconds([](SimOptions& o, milliseconds v) { o.faults.freezeAfter = v; })},
        {"freeze-for", "seconds",
         "Fault: for this long no byte moves on any connection; a peer's reset meanwhile drops what it sent.",
         Seconds([](SimOptions& o, milliseconds v) { o.faults.freezeFor = v; })},
        {"garbage", nullptr, "Fault: now and then send random bytes on every connection.",
         Switch([](SimOptions& o) { o.faults.garbage = true; })},
        {"split-replies", nullptr, "Fault: send each reply in two writes with a short pause.",
         Switch([](SimOptions& o) { o.faults.splitReplies = true; })},
        {"glue-replies", nullptr, "Fault: send two replies in one write.",
         Switch([](SimOptions& o) { o.faults.glueReplies = true; })},
        {"drip", nullptr, "Fault: send each reply one byte per write.",
         Switch([](SimOptions& o) { o.faults.dripReplies = true; })},
        {"flood-bytes", "count", "Fault: send one burst of this many random bytes after accepting a connection.",
         Unsigned(kMaxFloodBytes,
                  [](SimOptions& o, qulonglong v) { o.faults.floodBytes = static_cast<std::size_t>(v); })},
        {"silent", nullptr, "Fault: accept connections, read and drop everything, never send a byte.",
         Switch([](SimOptions& o) { o.faults.silent = true; })},
    };
    return table;
}

}  // namespace

CommandLineOutcome ParseSimCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the smart-home controller on the network: answers relay commands and pushes sensor frames."));
    const QCommandLineOption help = parser.addHelpOption();
    for (const OptionRow& row : OptionTable()) {
        QCommandLineOption option(QString::fromLatin1(row.name), QString::fromLatin1(row.description));
        if (row.valueName)
            option.setValueName(QString::fromLatin1(row.valueName));
        parser.addOption(option);
    }

    CommandLineOutcome outcome;
    if (!parser.parse(arguments))
        return {CommandLineOutcome::Action::Fail, {}, parser.errorText()};
    if (parser.isSet(help))
        return {CommandLineOutcome::Action::ShowHelp, {}, parser.helpText()};
    if (!parser.positionalArguments().isEmpty())
        return {CommandLineOutcome::Action::Fail,
                {},
                QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first())};
    for (const OptionRow& row : OptionTable()) {
        const QString name = QString::fromLatin1(row.name);
        if (!parser.isSet(name))
            continue;
        if (const std::optional<QString> error = row.apply(outcome.options, parser.value(name)))
            return {CommandLineOutcome::Action::Fail, {}, QStringLiteral("--%1: %2").arg(name, *error)};
    }
    return outcome;
}

}  // namespace homepanel::sim
