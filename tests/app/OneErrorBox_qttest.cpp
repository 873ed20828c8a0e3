// At most one error box at a time: a controller that sends bad state reports
// by the hundred gets one box; the rest go to standard error, repeats
// collapsed into one counted line and a few lines a second at most, and the
// window keeps following the controller underneath.
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <functional>
#include <utility>

#include "app/ErrorReport.h"
#include "common/LineRateLimit.h"
#include "link/ClientConnection.h"
#include "support/HeapGauge.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"
#include "widgets/Controls.h"

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

constexpr int kBadReports = 100;
constexpr int kReportsBeforeMeasuring = 10;
// One more stacked box (a dialog with its layout, icon and buttons) costs
// tens of KiB; a hundred of them would be megabytes. Lines on standard error
// cost nothing that stays.
constexpr std::size_t kHeapGrowthBound = 256 * 1024;

const QString kBoxText = QStringLiteral("'x' is not a valid integer value.");

// How many errors a line stands for: "<expected>" one, "<expected> (repeated
// N times)" N; 0 for any other line.
int ErrorsInLine(const QString& line, const QString& expected)
{
    if (line == expected)
        return 1;
    const QString prefix = expected + QStringLiteral(" (repeated ");
    const QString suffix = QStringLiteral(" times)");
    if (!line.startsWith(prefix) || !line.endsWith(suffix))
        return 0;
    bool ok = false;
    const int count = line.mid(prefix.size(), line.size() - prefix.size() - suffix.size()).toInt(&ok);
    return ok ? count : 0;
}

int ErrorsInLines(const QStringList& lines, const QString& expected)
{
    int errors = 0;
    for (const QString& line : lines)
        errors += ErrorsInLine(line, expected);
    return errors;
}

// Records every message box as it is shown. A box runs its own event loop
// until it is closed, so what a test does while one is open runs inside that
// loop: the scenario set with WhileNextBoxIsOpen, after which the box is
// closed. A box shown with no scenario set is closed at once.
class BoxWatch : public QObject {
public:
    BoxWatch() { qApp->installEventFilter(this); }
    ~BoxWatch() override { qApp->removeEventFilter(this); }

    void WhileNextBoxIsOpen(std::function<void()> scenario) { m_scenario = std::move(scenario); }
    int Shown() const { return static_cast<int>(m_texts.size()); }
    const QStringList& Texts() const { return m_texts; }
    static int OpenNow()
    {
        int open = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(window) && window->isVisible())
                ++open;
        return open;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                m_texts << box->text();
                QTimer::singleShot(0, box, [box, scenario = std::exchange(m_scenario, {})] {
                    if (scenario)
                        scenario();
                    box->done(QMessageBox::Ok);
                });
            }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_scenario;
    QStringList m_texts;
};

class OneErrorBox : public PanelFixture {
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        m_errorsBefore = ErrorsWhileBoxOpen();
        SetErrorLineSink([this](const QString& line) { m_lines << line; });
    }
    void TearDown() override
    {
        SetErrorLineSink({});
        PanelFixture::TearDown();
    }

    int Handled() const { return m_watch.Shown() + ErrorsWhileBoxOpen() - m_errorsBefore; }

    // One bad report in a read event of its own: returns when the panel has
    // dealt with it (a box shown, or the error offered to the line limit).
    bool SendBadReport()
    {
        const int handled = Handled();
        m_relayController.Send("RELAY-STATE-255,x,0,0,0,0");
        return WaitFor([&] { return Handled() > handled; });
    }

    BoxWatch m_watch;
    QStringList m_lines;
    int m_errorsBefore = 0;
};

TEST_F(OneErrorBox, BurstOfBadReportsGivesOneBoxAndFewLinesThatCountEveryOther)
{
    TForm1& form = StartConnectedPanel();
    bool scenarioDone = false;
    std::chrono::steady_clock::time_point burstStart;
    std::chrono::steady_clock::duration burstTime{};
    HeapInUse heapWithBoxOpen;
    HeapInUse heapAfterBurst;
    int boxesOpenAfterBurst = 0;
    m_watch.WhileNextBoxIsOpen([&] {
        burstStart = std::chrono::steady_clock::now();
        for (int report = 1; report < kBadReports; ++report) {
            // Measured once the box has been drawn and a few lines written.
            if (report == kReportsBeforeMeasuring)
                heapWithBoxOpen = MeasureHeapInUse();
            if (!SendBadReport()) {
                ADD_FAILURE() << "bad report " << report + 1 << " was neither shown nor written";
                break;
            }
        }
        burstTime = std::chrono::steady_clock::now() - burstStart;
        boxesOpenAfterBurst = BoxWatch::OpenNow();
        heapAfterBurst = MeasureHeapInUse();
        // The window under the box goes on: a good report still sets the lamps.
        m_relayController.Send("RELAY-STATE-255,0,0,0,5,OK");
        EXPECT_TRUE(WaitFor([&] {
            return form.RelayButton(1)->HasGlyph() && !form.RelayButton(2)->HasGlyph() &&
                   form.RelayButton(3)->HasGlyph();
        }));
        EXPECT_EQ(form.StatusPanelText(1), "Read Relay State OK!");
        scenarioDone = true;
    });
    ASSERT_TRUE(SendBadReport());
    ASSERT_TRUE(WaitFor([&] { return scenarioDone && BoxWatch::OpenNow() == 0; }, 60s));

    EXPECT_EQ(m_watch.Texts().join(u'|').toStdString(), kBoxText.toStdString());  // what it always showed
    EXPECT_EQ(boxesOpenAfterBurst, 1);
    // Every other error is counted in a line: the first written as it is,
    // the repeats collapsed, what was still held written when the box closed.
    const QString expectedLine = ApplicationTitleText() + QStringLiteral(": ") + kBoxText;
    ASSERT_FALSE(m_lines.isEmpty());
    EXPECT_EQ(m_lines.first().toStdString(), expectedLine.toStdString());
    EXPECT_EQ(ErrorsInLines(m_lines, expectedLine), kBadReports - 1) << m_lines.join(u'\n').toStdString();
    // A few lines a second: per started second of the burst, plus the one
    // written when the box closed.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(burstTime).count();
    EXPECT_LE(m_lines.size(), static_cast<qsizetype>(LineRateLimit::kLinesPerInterval) * (seconds + 1) + 1)
        << "in " << std::chrono::duration<double>(burstTime).count() << " s:\n"
        << m_lines.join(u'\n').toStdString();
    EXPECT_TRUE(form.RelayConnection()->IsEstablished());
    EXPECT_LT(m_stalls.Longest(), kLongestAllowedStall);
    if (heapWithBoxOpen.measured && heapAfterBurst.bytes > heapWithBoxOpen.bytes) {
        EXPECT_LE(heapAfterBurst.bytes - heapWithBoxOpen.bytes, kHeapGrowthBound)
            << "from " << heapWithBoxOpen.bytes << " to " << heapAfterBurst.bytes << " bytes (" << heapAfterBurst.source
            << ")";
    }
}

TEST_F(OneErrorBox, NextErrorAfterTheBoxIsClosedOpensABoxAgain)
{
    StartConnectedPanel();
    bool secondWritten = false;
    m_watch.WhileNextBoxIsOpen([&] { secondWritten = SendBadReport(); });
    ASSERT_TRUE(SendBadReport());
    ASSERT_TRUE(WaitFor([&] { return BoxWatch::OpenNow() == 0; }));
    ASSERT_TRUE(secondWritten);
    ASSERT_EQ(m_lines.size(), 1);

    // Closed now: the next error opens a box again (closed at once by the watch).
    ASSERT_TRUE(SendBadReport());
    EXPECT_EQ(m_watch.Texts().join(u'|'), kBoxText + u'|' + kBoxText);
    EXPECT_EQ(m_lines.size(), 1);
}

// Repeats held back come out while the box stays open, without a further error.
TEST_F(OneErrorBox, HeldRepeatsAreWrittenWhileTheBoxStaysOpen)
{
    StartConnectedPanel();
    const QString expectedLine = ApplicationTitleText() + QStringLiteral(": ") + kBoxText;
    bool summaryWritten = false;
    m_watch.WhileNextBoxIsOpen([&] {
        for (int report = 0; report < 5; ++report)
            ASSERT_TRUE(SendBadReport());
        summaryWritten = WaitFor([&] { return ErrorsInLines(m_lines, expectedLine) == 5; });
    });
    ASSERT_TRUE(SendBadReport());
    ASSERT_TRUE(WaitFor([&] { return BoxWatch::OpenNow() == 0; }));
    EXPECT_TRUE(summaryWritten) << m_lines.join(u'\n').toStdString();
    EXPECT_EQ(
        m_lines.join(u'|').toStdString(),
        (expectedLine + QStringLiteral("|") + expectedLine + QStringLiteral(" (repeated 4 times)")).toStdString());
}

TEST_F(OneErrorBox, ErrorsReportedTogetherBeforeTheBoxOpensGiveOneBox)
{
    StartConnectedPanel();
    // Both are reported before the event loop opens the first box.
    ReportHandlerError(QStringLiteral("first"));
    ReportHandlerError(QStringLiteral("second\nwith a line break"));
    ASSERT_TRUE(WaitFor([&] { return m_watch.Shown() == 1 && m_lines.size() == 1; }));
    EXPECT_EQ(m_watch.Texts().join(u'|'), "first.");
    EXPECT_EQ(m_lines.first(), ApplicationTitleText() + QStringLiteral(": second with a line break."));
}

}  // namespace
}  // namespace homepanel::test
