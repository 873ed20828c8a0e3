#include "widgets/Controls.h"

#include <QPainter>

namespace homepanel {

void SetTag(QObject* control, int tag)
{
    control->setProperty(kTagProperty, tag);
}

int TagOf(const QObject* control)
{
    return control->property(kTagProperty).toInt();
}

void SetLabelCaption(QLabel* label, const QString& caption)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->adjustSize();
}

void SetBarPosition(QProgressBar* bar, int value)
{
    if (bar->value() == value)
        return;
    // With updates off, setValue leaves the painting alone; turning them on
    // again asks for one paint of the whole bar, gathered with the others.
    bar->setUpdatesEnabled(false);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);
}

SpeedButton::SpeedButton(QWidget* parent) : QPushButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void SpeedButton::SetGlyph(const QPixmap& picture)
{
    m_glyphSize = picture.size();
    setIconSize(m_glyphSize * m_glyphScale);
    setIcon(QIcon(picture));
}

void SpeedButton::SetGlyphScale(double scale)
{
    m_glyphScale = scale;
    if (m_glyphSize.isValid())
        setIconSize(m_glyphSize * m_glyphScale);
}

void SpeedButton::ClearGlyph()
{
    setIcon(QIcon());
}

Shape::Shape(QWidget* parent) : QWidget(parent) {}

void Shape::SetBrushColor(const QColor& color)
{
    if (color == m_brushColor)
        return;
    m_brushColor = color;
    update();
}

void Shape::paintEvent(QPaintEvent*)
{
    // A rounded square whose corner ellipse spans a quarter of the side.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(m_brushColor);
    const int side = std::min(width(), height()) - 1;
    const qreal corner = side / 8.0;
    painter.drawRoundedRect(QRectF(0.5, 0.5, side, side), corner, corner);
}

StatusBar::StatusBar(const std::array<int, kPanelCount>& panelWidths, QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    int left = 0;
    for (int i = 0; i < kPanelCount; ++i) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setGeometry(left, 0, panelWidths[static_cast<std::size_t>(i)] - 2, 19);
        panel->setTextFormat(Qt::PlainText);
        panel->setContentsMargins(3, 0, 3, 0);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        left += panelWidths[static_cast<std::size_t>(i)];
        m_panels[static_cast<std::size_t>(i)] = panel;
    }
}

void StatusBar::SetPanelText(int panel, const QString& text)
{
    m_panels.at(static_cast<std::size_t>(panel))->setText(text);
    emit panelTextChanged(panel, text);
}

QString StatusBar::PanelText(int panel) const
{
    return m_panels.at(static_cast<std::size_t>(panel))->text();
}

}  // namespace homepanel
