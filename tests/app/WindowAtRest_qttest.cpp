// The main window as it comes up: controls, captions, colours, configuration.
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include "link/ClientConnection.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"
#include "widgets/Controls.h"

namespace homepanel::test {
namespace {

using WindowAtRest = PanelFixture;

// The INI path does not exist, so every value shown comes from the built-in defaults.
TEST_F(WindowAtRest, WithoutConfigurationFileEveryDefaultShows)
{
    TForm1& form = BuildPanel((WorkFolder() + "/missing.INI").toStdString());

    EXPECT_EQ(form.windowTitle(), "RT450 Smart Home Control System");
    EXPECT_EQ(form.size(), QSize(1264, 740));
    EXPECT_EQ(form.StatusPanelText(0), "Velmora");
    EXPECT_EQ(form.StatusPanelText(1), "");
    EXPECT_EQ(form.StatusPanelText(2), "");
    EXPECT_EQ(form.StatusPanelText(3), "V20201202");

    // Relay buttons are numbered 1 to 32. Each tag equals its number, and no lamp glyph shows
    // before any relay state has been read.
    for (int relay = 1; relay <= 32; ++relay) {
        SpeedButton* button = form.RelayButton(relay);
        EXPECT_EQ(button->objectName(), QStringLiteral("SpeedButton%1").arg(relay));
        EXPECT_EQ(button->text(), QStringLiteral("Light%1").arg(relay));
        EXPECT_EQ(TagOf(button), relay);
        EXPECT_FALSE(button->HasGlyph()) << relay;
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(button->size(), QSize(140, 105));
    }
    // Sixteen inputs: for N from 1 to 16, ShapeN is green and LabelN reads "inputN".
    for (int input = 1; input <= 16; ++input) {
        const auto name = QStringLiteral("Shape%1").arg(input).toStdString();
        EXPECT_EQ(Child<Shape>(name.c_str())->BrushColor(), QColor(0, 255, 0)) << name;
        const auto label = QStringLiteral("Label%1").arg(input).toStdString();
        EXPECT_EQ(Child<QLabel>(label.c_str())->text(), QStringLiteral("input%1").arg(input));
    }
    // Voltage labels rest at two decimals and temperature labels at one.
    for (const char* name : {"Label34", "Label41", "Label49"})
        EXPECT_EQ(Child<QLabel>(name)->text(), "0.00") << name;
    for (const char* name : {"Label66", "Label70"})
        EXPECT_EQ(Child<QLabel>(name)->text(), "0.0") << name;
    EXPECT_EQ(Child<QPushButton>("Button1")->text(), "ALL ON");
    EXPECT_EQ(Child<QPushButton>("Button2")->text(), "ALL OFF");
    EXPECT_EQ(Child<QGroupBox>("GroupBox6")->title(), QString::fromUtf8("Temperature: \xE2\x84\x83"));
}

TEST_F(WindowAtRest, ControlsSitWhereTheLayoutPutsThem)
{
    TForm1& form = StartPanel((WorkFolder() + "/missing.INI").toStdString());
    struct Case {
        const char* name;
        QPoint at;
    };
    // Positions are relative to each control's parent, not to the window. Relay button rows step
    // 111 pixels down (8, 119, then 341 for the fourth row), with eight buttons to a row.
    const Case cases[] = {
        {"SpeedButton1", {8, 8}},       {"SpeedButton9", {8, 119}},   {"SpeedButton12", {482, 119}},
        {"SpeedButton32", {1116, 341}}, {"GroupBox2", {4, 463}},      {"GroupBox3", {601, 463}},
        {"GroupBox6", {1056, 463}},     {"Shape10", {87, 110}},       {"Label16", {542, 146}},
        {"Button2", {302, 176}},        {"ProgressBar16", {427, 38}}, {"Label30", {264, 19}},
        {"Label90", {430, 230}},        {"ProgressBar17", {17, 37}},  {"Label67", {57, 214}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Child<QWidget>(c.name)->pos(), c.at) << c.name;
    EXPECT_EQ(Child<QProgressBar>("ProgressBar3")->size(), QSize(17, 170));
    // 721 = 740 − 19: the status bar fills the bottom 19 pixels of the 740-pixel-high window
    // across its whole 1264-pixel width.
    EXPECT_EQ(form.findChild<QStatusBar*>("StatusBar1")->geometry(), QRect(0, 721, 1264, 19));
}

TEST_F(WindowAtRest, BarsAreVerticalEmptyAndGetTheirRangesAtCreation)
{
    StartPanel((WorkFolder() + "/missing.INI").toStdString());
    // Bars 1 to 16 run 0..5 with a tag equal to their number; bars 17 to 21 run 0..125 with tags 1
    // to 5 again, so ProgressBar17 has tag 1.
    for (int bar = 1; bar <= 21; ++bar) {
        const auto name = QStringLiteral("ProgressBar%1").arg(bar).toStdString();
        auto* progress = Child<QProgressBar>(name.c_str());
        EXPECT_EQ(progress->orientation(), Qt::Vertical) << name;
        EXPECT_EQ(progress->value(), 0) << name;
        EXPECT_EQ(progress->minimum(), 0) << name;
        EXPECT_EQ(progress->maximum(), bar <= 16 ? 5 : 125) << name;
        EXPECT_EQ(TagOf(progress), bar <= 16 ? bar : bar - 16) << name;
    }
}

TEST_F(WindowAtRest, TimersAreSetUpAsDesigned)
{
    // Started before the panel, so the elapsed time covers the whole start-up.
    QElapsedTimer sinceStart;
    sinceStart.start();
    StartPanel((WorkFolder() + "/missing.INI").toStdString());
    auto* timer1 = m_form->findChild<QTimer*>("Timer1");
    auto* timer2 = m_form->findChild<QTimer*>("Timer2");
    ASSERT_NE(timer1, nullptr);
    ASSERT_NE(timer2, nullptr);
    // Timer1 repeats every 3 s and Timer2 every 1 s.
    EXPECT_EQ(timer1->interval(), 3000);
    EXPECT_TRUE(timer1->isActive());  // enabled at the end of FormCreate
    EXPECT_EQ(timer2->interval(), 1000);
    // Running from the window's creation until it first fires, one second
    // later; a slow machine (an emulator) may take longer than that to start.
    if (sinceStart.elapsed() < timer2->interval()) {
        EXPECT_TRUE(timer2->isActive());
    }
    // Coarse timers may fire up to 5 % early.
    EXPECT_EQ(timer1->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(timer2->timerType(), Qt::PreciseTimer);
}

// The title bar shows the configured title as it stands: Qt's "[*]" marker
// means nothing here, and an empty title does not become the program's name.
TEST_F(WindowAtRest, TitleBarShowsTheConfiguredTitleExactly)
{
    const struct {
        const char* configured;
        const char* shown;
    } cases[] = {
        {"Panel [*]", "Panel [*]"},
        {"[*][*] x [*]", "[*][*] x [*]"},
        {"", " "},
    };
    for (const auto& c : cases) {
        TForm1& form = StartPanel(WriteIni(QStringLiteral("[Title_Config]\nSoftware_title=%1\n").arg(c.configured)));
        // The platform window's title is checked rather than QWidget::windowTitle(), because the
        // text the title bar actually shows is what is in question.
        ASSERT_NE(form.windowHandle(), nullptr);
        EXPECT_EQ(form.windowHandle()->title(), QString::fromUtf8(c.shown)) << c.configured;
    }
}

TEST_F(WindowAtRest, ConfigurationIsAppliedToTitleFooterCaptionsAndEndpoints)
{
    // COL_Port carries a '$' prefix: $1066 read as hexadecimal is 0x1066 = 4198, the sensor port
    // expected below. The title's non-ASCII UTF-8 bytes must arrive unchanged.
    TForm1& form = StartPanel(WriteIni(QString::fromUtf8("[Title_Config]\nSoftware_title=Haus \xC3\x9C"
                                                         "bersicht\nCopyRight=ACME\n"
                                                         "[NetWork_Config]\nIP=192.0.2.1\nCOL_Port=$1066\n"
                                                         "[Device_Config]\nLight5=\nLight7=Garage\nDI11=Door\n")));

    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Haus \xC3\x9C"
                                                    "bersicht"));
    EXPECT_EQ(form.StatusPanelText(0), "ACME");
    // An empty Light5 entry clears the caption instead of falling back to "Light5"; Light8, which
    // is absent, keeps its default.
    EXPECT_EQ(form.RelayButton(5)->text(), "");
    EXPECT_EQ(form.RelayButton(7)->text(), "Garage");
    EXPECT_EQ(form.RelayButton(8)->text(), "Light8");
    // DI entries name the input labels: DI11 renames Label11, and Label10, left unconfigured,
    // keeps its default.
    EXPECT_EQ(Child<QLabel>("Label11")->text(), "Door");
    EXPECT_EQ(Child<QLabel>("Label10")->text(), "input10");
    // The IP entry reaches only the relay connection; the sensor connection keeps its default
    // host, and the relay port, which is not configured, keeps its default.
    EXPECT_EQ(form.RelayConnection()->Host(), "192.0.2.1");
    EXPECT_EQ(form.RelayConnection()->Port(), 4197);
    EXPECT_EQ(form.SensorConnection()->Host(), "127.0.0.1");
    EXPECT_EQ(form.SensorConnection()->Port(), 4198);
}

TEST_F(WindowAtRest, OnlyTheStatusBarFollowsAResize)
{
    TForm1& form = StartPanel((WorkFolder() + "/missing.INI").toStdString());
    // The window is shown so that the resize is laid out; the status bar's new geometry is then
    // awaited, since it may settle after the resize event.
    form.show();
    form.resize(800, 500);
    auto* statusBar = form.findChild<QStatusBar*>("StatusBar1");
    // 481 = 500 − 19: the status bar moves to the new bottom edge and narrows to 800 pixels.
    EXPECT_TRUE(WaitFor([&] { return statusBar->geometry() == QRect(0, 481, 800, 19); }));
    // Relay button 32 and GroupBox6 keep their designed places, though both now lie outside the
    // 800x500 window.
    EXPECT_EQ(form.RelayButton(32)->geometry(), QRect(1116, 341, 140, 105));
    EXPECT_EQ(Child<QWidget>("GroupBox6")->pos(), QPoint(1056, 463));
}

TEST_F(WindowAtRest, LongInputCaptionWidensItsLabelToTheRight)
{
    // The INI holds only this entry, so every other setting keeps its default.
    StartPanel(WriteIni("[Device_Config]\nDI1=A rather long caption for input one\n"));
    auto* label = Child<QLabel>("Label1");
    // The label keeps its left edge and grows to the right on one line instead of wrapping.
    EXPECT_EQ(label->pos(), QPoint(10, 68));
    EXPECT_GT(label->width(), 75);
    EXPECT_FALSE(label->wordWrap());
}

}  // namespace
}  // namespace homepanel::test
