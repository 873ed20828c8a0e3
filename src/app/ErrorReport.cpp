#include "app/ErrorReport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/ConvertError.h"
#include "common/LineRateLimit.h"
#include "common/TextRules.h"

namespace homepanel {
namespace {

// A message can quote bytes from the network (a state-report field); a box
// holding megabytes of text would freeze the window, so long texts are cut.
constexpr std::size_t kLongestShownMessage = 2000;

QString ShownText(const QString& message)
{
    const QByteArray utf8 = message.toUtf8();
    const std::string text =
        ShownErrorText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), kLongestShownMessage);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One box at a time: set while the standard error box is open.
bool g_errorBoxOpen = false;
ErrorLineSink g_errorLineSink;

// The box's text on one line: line breaks and other control characters from
// the network become spaces, so one error is exactly one line.
QString OneLine(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return text;
}

void WriteLine(const QString& line)
{
    if (g_errorLineSink) {
        g_errorLineSink(line);
        return;
    }
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// A controller repeating a bad report would otherwise write megabytes:
// repeats are collapsed and a few lines a second written, for as long as one
// box stays open.
LineRateLimit g_lineLimit;
int g_errorsWhileBoxOpen = 0;
bool g_dueCheckPending = false;

void WriteLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        WriteLine(QString::fromStdString(line));
}

void WriteDueLines();

// What the limit holds back comes out when it is due, even if no further
// error arrives.
void ScheduleDueCheck()
{
    const auto due = g_lineLimit.NextDue();
    if (!due || g_dueCheckPending || qApp == nullptr)
        return;
    g_dueCheckPending = true;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - LineRateLimit::Clock::now());
    QTimer::singleShot(std::max(wait, std::chrono::milliseconds(0)), qApp, [] {
        g_dueCheckPending = false;
        WriteDueLines();
    });
}

void WriteDueLines()
{
    WriteLines(g_lineLimit.Due(LineRateLimit::Clock::now()));
    ScheduleDueCheck();
}

void WriteErrorLine(const QString& message)
{
    ++g_errorsWhileBoxOpen;
    const QString line = ApplicationTitleText() + QStringLiteral(": ") + OneLine(ShownText(message));
    WriteLines(g_lineLimit.Offer(line.toStdString(), LineRateLimit::Clock::now()));
    ScheduleDueCheck();
}

}  // namespace

QString ApplicationTitleText()
{
    return QString::fromStdString(ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}

void ShowStandardError(const QString& message)
{
    if (g_errorBoxOpen) {
        WriteErrorLine(message);
        return;
    }
    struct OpenBox {
        OpenBox() { g_errorBoxOpen = true; }
        ~OpenBox()
        {
            g_errorBoxOpen = false;
            // What the box's time held back is written now; the next box starts afresh.
            WriteLines(g_lineLimit.Finish());
        }
    } open;
    QMessageBox box(QMessageBox::Critical, ApplicationTitleText(), ShownText(message), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ReportHandlerError(const QString& message)
{
    if (g_errorBoxOpen) {
        WriteErrorLine(message);
        return;
    }
    // Several errors may be reported before the first box opens; each checks
    // again when its turn comes.
    QTimer::singleShot(0, qApp, [message] { ShowStandardError(message); });
}

void SetErrorLineSink(ErrorLineSink sink)
{
    g_errorLineSink = std::move(sink);
}

int ErrorsWhileBoxOpen()
{
    return g_errorsWhileBoxOpen;
}

void ShowInformation(const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitleText(), message, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString CurrentErrorMessage()
{
    try {
        throw;
    } catch (const EConvertError& error) {
        const std::string& message = error.Message();
        return QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return {};
    }
}

}  // namespace homepanel
