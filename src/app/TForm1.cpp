#include "app/TForm1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "app/ConvertError.h"
#include "app/ErrorReport.h"
#include "app/WindowFont.h"
#include "common/IntegerText.h"
#include "config/StartupConfig.h"
#include "link/ClientConnection.h"
#include "link/SupervisorWiring.h"
#include "relay/LampPicture.h"
#include "relay/RelayProtocol.h"
#include "relay/RelayReplyReading.h"
#include "sensor/SensorFrame.h"
#include "sensor/SensorReceive.h"
#include "widgets/ContentScale.h"
#include "widgets/Controls.h"
#include "widgets/WindowFit.h"

namespace homepanel {
namespace {

constexpr int kStateQueryDelayMs = 1000;

QRect ToRect(layout::Point at, layout::Size size)
{
    return {at.left, at.top, size.width, size.height};
}

QRect ToRect(const layout::Rect& r)
{
    return {r.left, r.top, r.width, r.height};
}

QGroupBox* CreateGroup(QWidget* parent, const layout::GroupSpec& design)
{
    auto* group = new QGroupBox(QString::fromUtf8(design.caption), parent);
    group->setObjectName(QString::fromUtf8(design.name));
    group->setGeometry(ToRect(design.geometry));
    return group;
}

QLabel* CreateLabel(QWidget* parent, const QString& name, layout::Point at, const QString& caption, int tag = 0)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->move(at.left, at.top);
    SetTag(label, tag);
    SetLabelCaption(label, caption);
    return label;
}

// The title exactly as configured. Qt reads "[*]" as the place of a modified
// mark, and a doubled one stands for itself; an empty title would make the
// platform show the program's name, so a blank stands in.
QString WindowTitleText(const QString& title)
{
    if (title.isEmpty())
        return QStringLiteral(" ");
    QString text = title;
    return text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TForm1::TForm1(const std::string& configFilePath, QWidget* parent) : QWidget(parent)
{
    CreateControls();
    const StartupConfigOutcome config = LoadStartupConfig(configFilePath);
    if (!config)
        RaiseConvertError(config.error().message);
    ApplyConfig(*config);
    ConnectHandlers();
    FormCreate();
    m_contentScale = std::make_unique<ContentScale>(this);
}

TForm1::~TForm1() = default;

// ---------------------------------------------------------------- building

void TForm1::CreateControls()
{
    setObjectName(QStringLiteral("Form1"));
    setFont(WindowFont());
    resize(layout::kClientArea.width, layout::kClientArea.height);

    CreateRelayButtons();
    CreateDigitalGroup();
    m_groupBox3 = CreateGroup(this, layout::kAnalogGroup);
    CreateReadingGroup(m_groupBox3, layout::kAnalogColumns, layout::kAnalogValueAtRest, layout::kAnalogBarCreatedMax,
                       {layout::kAnalogValueLabelSize.width, layout::kAnalogValueLabelSize.height});
    m_groupBox6 = CreateGroup(this, layout::kTemperatureGroup);
    CreateReadingGroup(m_groupBox6, layout::kTemperatureColumns, layout::kTemperatureValueAtRest,
                       layout::kTemperatureBarCreatedMax,
                       {layout::kTemperatureValueLabelSize.width, layout::kTemperatureValueLabelSize.height});

    m_statusBar1 = new StatusBar(layout::kStatusPanelWidths, this);
    m_statusBar1->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar1->setFont(QApplication::font());
    m_statusBar1->setGeometry(0, height() - layout::kStatusBarHeight, width(), layout::kStatusBarHeight);
    m_statusBar1->SetPanelText(3, QString::fromUtf8(layout::kVersionLabel));
    GiveControlsTheWindowFont();

    m_clientSocket1 = new ClientConnection(this);
    m_clientSocket1->setObjectName(QStringLiteral("ClientSocket1"));
    m_clientSocket2 = new ClientConnection(this);
    m_clientSocket2->setObjectName(QStringLiteral("ClientSocket2"));

    // Precise timers: Qt's default coarse ones may fire up to 5 % early.
    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setTimerType(Qt::PreciseTimer);
    m_timer2 = new QTimer(this);
    m_timer2->setObjectName(QStringLiteral("Timer2"));
    m_timer2->setTimerType(Qt::PreciseTimer);
    m_timer2->setInterval(kStateQueryDelayMs);
    m_timer2->start();  // counts from the window's creation
}

// A style sheet makes controls take the application's font instead of their
// parent's, so each control gets the window's font set on it. The status bar
// keeps the system's font.
void TForm1::GiveControlsTheWindowFont()
{
    const QFont windowFont = font();
    for (QWidget* control : findChildren<QWidget*>()) {
        if (control != m_statusBar1 && !m_statusBar1->isAncestorOf(control))
            control->setFont(windowFont);
    }
}

void TForm1::CreateRelayButtons()
{
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        auto* button = new SpeedButton(this);
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(relay));
        const auto at = layout::RelayButtonPosition(relay);
        button->setGeometry(ToRect(at, layout::kRelayButtonSize));
        SetTag(button, relay);
        // Caption colours, visible only without the theme.
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, relay == 1 ? palette.color(QPalette::WindowText) : QColor(Qt::red));
        button->setPalette(palette);
        m_relayButtons[static_cast<std::size_t>(relay - 1)] = button;
    }
}

void TForm1::CreateDigitalGroup()
{
    m_groupBox2 = CreateGroup(this, layout::kDigitalGroup);
    for (int input = 1; input <= kDigitalInputCount; ++input) {
        const auto& column = layout::kInputColumns[static_cast<std::size_t>(input - 1)];
        auto* lamp = new Shape(m_groupBox2);
        lamp->setObjectName(QStringLiteral("Shape%1").arg(input));
        lamp->setGeometry(ToRect(column.lamp, layout::kInputLampSize));
        lamp->SetBrushColor(QColor::fromRgb(kInputInactiveColor));
        SetTag(lamp, input);
        m_inputLabels[static_cast<std::size_t>(input - 1)] =
            CreateLabel(m_groupBox2, QStringLiteral("Label%1").arg(input), column.label, {});
    }
    for (const auto* design : {&layout::kAllOnButton, &layout::kAllOffButton}) {
        auto* button = new QPushButton(QString::fromUtf8(design->caption), m_groupBox2);
        button->setObjectName(QString::fromUtf8(design->name));
        button->setGeometry(ToRect(design->geometry));
        (design == &layout::kAllOnButton ? m_button1 : m_button2) = button;
    }
}

void TForm1::CreateReadingGroup(QGroupBox* group, std::span<const layout::ReadingColumn> columns,
                                const char* valueAtRest, int barCreatedMax, QSize valueLabelSize)
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& column = columns[i];
        const int channel = static_cast<int>(i) + 1;
        CreateLabel(group, QString::fromUtf8(column.numberLabel.name), column.numberLabel.at, QString::number(channel));

        auto* bar = new QProgressBar(group);
        bar->setObjectName(QString::fromUtf8(column.bar.name));
        bar->setOrientation(Qt::Vertical);
        bar->setTextVisible(false);
        bar->setRange(0, barCreatedMax);
        bar->setValue(0);
        bar->setGeometry(ToRect(column.bar.at, layout::kBarSize));
        SetTag(bar, channel);

        QLabel* value = CreateLabel(group, QString::fromUtf8(column.valueLabel.name), column.valueLabel.at,
                                    QString::fromUtf8(valueAtRest), channel);
        value->resize(std::max(value->width(), valueLabelSize.width()), valueLabelSize.height());

        if (column.unitLabel.name != nullptr)
            CreateLabel(group, QString::fromUtf8(column.unitLabel.name), column.unitLabel.at, QStringLiteral("V"));
    }
}

void TForm1::ApplyConfig(const StartupConfig& config)
{
    setWindowTitle(WindowTitleText(FromUtf8(config.title)));
    m_statusBar1->SetPanelText(0, FromUtf8(config.footer));
    m_clientSocket1->SetHost(FromUtf8(config.relayHost));
    m_clientSocket1->SetPort(config.relayPort);
    m_clientSocket2->SetHost(FromUtf8(config.sensorHost));
    m_clientSocket2->SetPort(config.sensorPort);
    for (std::size_t i = 0; i < m_relayButtons.size(); ++i)
        m_relayButtons[i]->setText(FromUtf8(config.relayCaptions[i]));
    for (std::size_t i = 0; i < m_inputLabels.size(); ++i)
        SetLabelCaption(m_inputLabels[i], FromUtf8(config.inputCaptions[i]));
}

// Every handler runs guarded: an error that escapes it becomes an error box
// and the program goes on.
void TForm1::ConnectHandlers()
{
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay)
        connect(RelayButton(relay), &QPushButton::clicked, this, Guarded([this, relay] { SpeedButtonClick(relay); }));
    connect(m_button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
    connect(m_button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
    connect(m_timer1, &QTimer::timeout, this, Guarded([this] { Timer1Timer(); }));
    connect(m_timer2, &QTimer::timeout, this, Guarded([this] { Timer2Timer(); }));
    // ClientSocketNConnecting, …Connect, …Disconnect and …Error: each forwards
    // to the supervisor, which writes the link's status text.
    m_supervisor = SuperviseConnections(this, m_clientSocket1, m_clientSocket2, *this, m_timer1,
                                        [](const auto& handler) { RunGuarded(handler); });
    connect(m_clientSocket1, &ClientConnection::readyRead, this, Guarded([this] { ClientSocket1Read(); }));
    connect(m_clientSocket2, &ClientConnection::readyRead, this, Guarded([this] { ClientSocket2Read(); }));
}

// ---------------------------------------------------------------- handlers

void TForm1::FormCreate()
{
    m_supervisor->OpenConnections();
    SetBarRanges(m_groupBox3, 0, layout::kAnalogBarMax);
    SetBarRanges(m_groupBox6, 0, layout::kTemperatureBarMax);
    m_supervisor->StartReconnecting();
}

void TForm1::FormClose()
{
    m_supervisor->Close();
}

void TForm1::SpeedButtonClick(int relay)
{
    m_clientSocket1->SendText(RelayCommand(relay));
}

void TForm1::Button1Click()
{
    m_clientSocket1->SendText(kAllOnCommand);
}

void TForm1::Button2Click()
{
    m_clientSocket1->SendText(kAllOffCommand);
}

void TForm1::Timer1Timer()
{
    m_supervisor->Tick();
}

void TForm1::Timer2Timer()
{
    m_clientSocket1->SendText(kStateQuery);
    m_timer2->stop();
}

void TForm1::ClientSocket1Read()
{
    const RelayReplyReading reading = ReadRelayReply(m_clientSocket1->ReceiveText());
    if (reading.statusText)
        SetStatusText(kRelayStatusPanel, *reading.statusText);
    for (const LampUpdate& update : reading.acknowledged)
        ApplyLampUpdate(update);
    if (const auto* failure = std::get_if<report::ConversionFailure>(&reading.report))
        RaiseConvertError(NotAnIntegerMessage(failure->fieldText));
    if (const auto* states = std::get_if<report::States>(&reading.report)) {
        for (const LampUpdate& update : states->updates)
            ApplyLampUpdate(update);
        SetStatusText(kRelayStatusPanel, kReadRelayStateOkText);
    }
}

void TForm1::ClientSocket2Read()
{
    ShowSensorRecord(ReceiveSensorFrame(*m_clientSocket2).record);
}

// ---------------------------------------------------------------- applying outcomes

void TForm1::ApplyLampUpdate(const LampUpdate& update)
{
    SpeedButton* button = RelayButton(update.relay);
    if (update.state == LampState::Lit)
        button->SetGlyph(LoadLampPicture(update.relay));
    else
        button->ClearGlyph();
}

void TForm1::ShowSensorRecord(const DecodedSensorFrame& record)
{
    // The user's locale (QLocale() is the system locale unless the program sets a default).
    const QString separator = QLocale().decimalPoint();
    if (const auto* digital = std::get_if<DigitalInputRecord>(&record))
        ShowDigitalInputs(m_groupBox2, digital->active);
    else if (const auto* analog = std::get_if<AnalogInputRecord>(&record))
        ShowReadings(m_groupBox3, analog->volts, separator);
    else if (const auto* temperature = std::get_if<TemperatureRecord>(&record))
        ShowReadings(m_groupBox6, temperature->celsius, separator);
}

// ---------------------------------------------------------------- window plumbing

QString TForm1::StatusPanelText(int panel) const
{
    return m_statusBar1->PanelText(panel);
}

SpeedButton* TForm1::RelayButton(int relay) const
{
    return m_relayButtons.at(static_cast<std::size_t>(relay - 1));
}

void TForm1::SetStatusText(int panel, std::string_view utf8Text)
{
    m_statusBar1->SetPanelText(panel, FromUtf8(utf8Text));
}

void TForm1::ShowMessage(std::string_view utf8Text)
{
    ShowInformation(FromUtf8(utf8Text));
}

void TForm1::Enable()
{
    m_timer1->start();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    RunGuarded([this] { FormClose(); });
    event->accept();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    // Only the status bar follows the window: along the bottom, full width.
    QWidget::resizeEvent(event);
    const int statusBarHeight =
        m_contentScale ? m_contentScale->Scaled(layout::kStatusBarHeight) : layout::kStatusBarHeight;
    m_statusBar1->setGeometry(0, height() - statusBarHeight, width(), statusBarHeight);
}

void TForm1::FitToScreen()
{
    // The native window first: only then does the platform know the frame
    // it puts around the content.
    winId();
    QWindow* window = windowHandle();
    const QRect available = window->screen()->availableGeometry();
    const QMargins frame = window->frameMargins();
    const double scale = ContentScaleToFit({layout::kClientArea.width, layout::kClientArea.height},
                                           {frame.left(), frame.top(), frame.right(), frame.bottom()},
                                           {available.width(), available.height()});
    if (scale != m_contentScale->Scale()) {
        m_contentScale->Apply(scale);
        resize(m_contentScale->Scaled(layout::kClientArea.width), m_contentScale->Scaled(layout::kClientArea.height));
    }
    if (!m_followsScreen) {
        m_followsScreen = true;
        connect(window, &QWindow::screenChanged, this, [this] { FitToScreen(); });
    }
    // A frame that would start above or left of the area, or run past it, is
    // moved onto it (the position of a window is its frame's).
    const QRect frameRect = geometry().marginsAdded(frame);
    if (!isVisible() && !available.contains(frameRect)) {
        const int lastLeft = std::max(available.left(), available.right() + 1 - frameRect.width());
        const int lastTop = std::max(available.top(), available.bottom() + 1 - frameRect.height());
        move(std::clamp(frameRect.left(), available.left(), lastLeft),
             std::clamp(frameRect.top(), available.top(), lastTop));
    }
}

double TForm1::ContentScaleFactor() const
{
    return m_contentScale->Scale();
}

}  // namespace homepanel
