// The floor: a bare window carrying the panel's widgets (same kinds, places,
// texts, font and style sheet) and, with --connect, its two TCP connections,
// built with plain Qt, without any of the panel's own code: no configuration,
// icon, handlers or protocol. What the panel costs beyond this is ours; what
// this costs beyond bare_window is the price of these widgets and sockets in Qt.
//
//   bare_widgets [--sheet FILE.qss] [--connect PORT] [--animate]
//
// --animate changes the sensor controls four times a second the way the
// controller's frames do (digital, analog, temperature in turn), with plain
// QProgressBar::setValue / QLabel::setText calls, as the floor of idle load.
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <random>
#include <span>
#include <vector>

#include "app/ControlTable.h"

namespace {

namespace layout = homepanel::layout;

QRect ToRect(const layout::Rect& r)
{
    return {r.left, r.top, r.width, r.height};
}

QLabel* Label(QWidget* parent, layout::Point at, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->move(at.left, at.top);
    label->adjustSize();
    return label;
}

struct Readings {
    std::vector<QProgressBar*> bars;
    std::vector<QLabel*> values;
};

Readings ReadingGroup(QWidget* window, const layout::GroupSpec& design, std::span<const layout::ReadingColumn> columns,
                      const char* atRest, int barMax)
{
    auto* group = new QGroupBox(QString::fromUtf8(design.caption), window);
    group->setGeometry(ToRect(design.geometry));
    Readings readings;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        Label(group, columns[i].numberLabel.at, QString::number(i + 1));
        auto* bar = new QProgressBar(group);
        bar->setOrientation(Qt::Vertical);
        bar->setTextVisible(false);
        bar->setRange(0, barMax);
        bar->setGeometry(columns[i].bar.at.left, columns[i].bar.at.top, layout::kBarSize.width,
                         layout::kBarSize.height);
        readings.bars.push_back(bar);
        readings.values.push_back(Label(group, columns[i].valueLabel.at, QString::fromUtf8(atRest)));
        if (columns[i].unitLabel.name != nullptr)
            Label(group, columns[i].unitLabel.at, QStringLiteral("V"));
    }
    return readings;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype styleAt = args.indexOf(QStringLiteral("--sheet"));
    if (styleAt > 0 && styleAt + 1 < args.size()) {
        QFile sheet(args[styleAt + 1]);
        if (sheet.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }

    // The panel's font: Tahoma, from fonts-wine where the system lacks it.
    const QString tahomaFile = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")) && QFile::exists(tahomaFile))
        QFontDatabase::addApplicationFont(tahomaFile);
    QWidget window;
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    window.setFont(font);
    window.resize(layout::kClientArea.width, layout::kClientArea.height);
    for (int relay = 1; relay <= 32; ++relay) {
        const auto& row = layout::kRelayButtonRows[static_cast<std::size_t>((relay - 1) / 8)];
        auto* button = new QPushButton(QStringLiteral("Light%1").arg(relay), &window);
        button->setGeometry(row.lefts[static_cast<std::size_t>((relay - 1) % 8)], row.top,
                            layout::kRelayButtonSize.width, layout::kRelayButtonSize.height);
    }
    auto* digital = new QGroupBox(QString::fromUtf8(layout::kDigitalGroup.caption), &window);
    digital->setGeometry(ToRect(layout::kDigitalGroup.geometry));
    std::vector<QWidget*> lamps;
    for (const auto& column : layout::kInputColumns) {
        auto* lamp = new QWidget(digital);  // a plain square stands in for the lamp
        lamp->setGeometry(column.lamp.left, column.lamp.top, layout::kInputLampSize.width,
                          layout::kInputLampSize.height);
        lamps.push_back(lamp);
        Label(digital, column.label, QStringLiteral("DI%1").arg(lamps.size()));
    }
    for (const auto* button : {&layout::kAllOnButton, &layout::kAllOffButton})
        (new QPushButton(QString::fromUtf8(button->caption), digital))->setGeometry(ToRect(button->geometry));
    const Readings analog = ReadingGroup(&window, layout::kAnalogGroup, layout::kAnalogColumns,
                                         layout::kAnalogValueAtRest, layout::kAnalogBarMax);
    const Readings temperature = ReadingGroup(&window, layout::kTemperatureGroup, layout::kTemperatureColumns,
                                              layout::kTemperatureValueAtRest, layout::kTemperatureBarMax);
    auto* status = new QStatusBar(&window);
    status->setGeometry(0, window.height() - layout::kStatusBarHeight, window.width(), layout::kStatusBarHeight);
    int left = 0;
    for (int width : layout::kStatusPanelWidths) {
        auto* panel = new QLabel(QStringLiteral("Status"), status);
        panel->setGeometry(left, 0, width - 2, layout::kStatusBarHeight);
        left += width;
    }
    window.show();

    // Two connections to 127.0.0.1:PORT whose bytes are read and dropped.
    const qsizetype connectAt = args.indexOf(QStringLiteral("--connect"));
    if (connectAt > 0 && connectAt + 1 < args.size()) {
        for (int i = 0; i < 2; ++i) {
            auto* socket = new QTcpSocket(&window);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            socket->connectToHost(QStringLiteral("127.0.0.1"), args[connectAt + 1].toUShort());
        }
    }

    std::mt19937 random(4197);
    int kind = 0;
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        std::uniform_real_distribution<double> step(-1.0, 1.0);
        const Readings* readings = kind == 1 ? &analog : kind == 2 ? &temperature : nullptr;
        if (readings == nullptr) {
            lamps[random() % 4]->update();
        } else {
            for (std::size_t i = 0; i < readings->bars.size(); ++i) {
                QLabel* value = readings->values[i];
                const double next = value->text().toDouble() + step(random) * (kind == 1 ? 0.15 : 0.4);
                readings->bars[i]->setValue(static_cast<int>(next));
                value->setText(QString::number(next, 'f', 1));
                value->adjustSize();
            }
        }
        kind = (kind + 1) % 3;
    });
    if (args.contains(QStringLiteral("--animate")))
        frames.start(250);
    return app.exec();
}
