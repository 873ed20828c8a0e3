#pragma once
// The main window: 32 relay buttons, the three sensor groups, the status bar,
// the two controller connections and the two timers. Handlers gather their
// input, call the window-free core and apply its outcome to the controls.
#include <QWidget>
#include <array>
#include <memory>
#include <span>
#include <string>

#include "app/ControlTable.h"

#include "link/ConnectionSupervisor.h"
#include "relay/RelayReply.h"
#include "sensor/SensorPanels.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;

namespace homepanel {

class ClientConnection;
class ContentScale;
class SpeedButton;
class StatusBar;
struct StartupConfig;

class TForm1 : public QWidget, private SupervisorShell {
    Q_OBJECT
public:
    // Builds every control, reads the configuration file at configFilePath and
    // applies it, then runs FormCreate. Raises EConvertError for a bad port.
    explicit TForm1(const std::string& configFilePath, QWidget* parent = nullptr);
    ~TForm1() override;

    QString StatusPanelText(int panel) const;
    SpeedButton* RelayButton(int relay) const;
    ClientConnection* RelayConnection() const { return m_clientSocket1; }
    ClientConnection* SensorConnection() const { return m_clientSocket2; }
    StatusBar* StatusBar1() const { return m_statusBar1; }

    // Before the window is shown: where the window, frame included, would not
    // fit the available area of its screen, its whole content shrinks
    // uniformly until it does, and the frame is kept on that area. Where it
    // fits, nothing changes. Called again when the window changes screens.
    void FitToScreen();
    double ContentScaleFactor() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void GiveControlsTheWindowFont();
    void CreateRelayButtons();
    void CreateDigitalGroup();
    void CreateReadingGroup(QGroupBox* group, std::span<const layout::ReadingColumn> columns, const char* valueAtRest,
                            int barCreatedMax, QSize valueLabelSize);
    void ApplyConfig(const StartupConfig& config);
    void ConnectHandlers();

    // Event handlers, named after the control and event they handle.
    // The window is created: opens both connections, starts reconnecting.
    void FormCreate();
    // The window closes: closes the established connections.
    void FormClose();
    // A relay button (SpeedButton1Click … SpeedButton32Click): sends its toggle.
    void SpeedButtonClick(int relay);
    // "ALL ON": sends the all-relays-on command.
    void Button1Click();
    // "ALL OFF": sends the all-relays-off command.
    void Button2Click();
    // The reconnect timer (every 3 s): opens again each connection that is down.
    void Timer1Timer();
    // The timer started with the window: 1 s later, sends the state query once.
    void Timer2Timer();
    // Bytes on the relay connection: lamps from acknowledgements and state reports.
    void ClientSocket1Read();
    // Bytes on the sensor connection: one frame to the sensor panels.
    void ClientSocket2Read();

    void ApplyLampUpdate(const LampUpdate& update);
    void ShowSensorRecord(const DecodedSensorFrame& record);

    // What the connection supervisor sees of the window.
    void SetStatusText(int panel, std::string_view utf8Text) override;
    void ShowMessage(std::string_view utf8Text) override;
    void Enable() override;

    std::array<SpeedButton*, kRelayCount> m_relayButtons{};
    QGroupBox* m_groupBox2 = nullptr;
    QGroupBox* m_groupBox3 = nullptr;
    QGroupBox* m_groupBox6 = nullptr;
    QPushButton* m_button1 = nullptr;
    QPushButton* m_button2 = nullptr;
    std::array<QLabel*, kDigitalInputCount> m_inputLabels{};
    StatusBar* m_statusBar1 = nullptr;
    ClientConnection* m_clientSocket1 = nullptr;
    ClientConnection* m_clientSocket2 = nullptr;
    QTimer* m_timer1 = nullptr;
    QTimer* m_timer2 = nullptr;
    std::unique_ptr<ConnectionSupervisor> m_supervisor;
    std::unique_ptr<ContentScale> m_contentScale;
    bool m_followsScreen = false;  // FitToScreen runs again on a change of screen
};

}  // namespace homepanel
