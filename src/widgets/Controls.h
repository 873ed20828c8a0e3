#pragma once
// The few controls Qt has no exact match for, and the Tag every bound
// control carries (its 1-based channel or relay number; 0 = not bound).
#include <QColor>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>
#include <array>

namespace homepanel {

inline constexpr const char* kTagProperty = "Tag";
void SetTag(QObject* control, int tag);
int TagOf(const QObject* control);

// A label that sizes itself to its text, its left edge fixed.
void SetLabelCaption(QLabel* label, const QString& caption);

// Moves a bar to value (already within its range) and paints the change in
// the window's next paint pass. QProgressBar::setValue alone paints only a
// change of more than one of the style's chunks (PM_ProgressBarChunkWidth)
// since the last paint, and at once, in a pass of its own: with Qt's default
// 9-pixel chunk a temperature bar (170 pixels for 125 degrees) skipped steps
// of up to 6 degrees, and the Windows style's chunk, taken from the visual
// theme, kept small readings from ever being painted.
void SetBarPosition(QProgressBar* bar, int value);

// A relay button: a push button with its lamp picture (glyph) left of the
// caption, that never takes the keyboard focus. No glyph = lamp unlit.
class SpeedButton : public QPushButton {
    Q_OBJECT
public:
    explicit SpeedButton(QWidget* parent = nullptr);
    void SetGlyph(const QPixmap& picture);
    void ClearGlyph();
    bool HasGlyph() const { return !icon().isNull(); }
    // The glyph is shown at its picture's size times this (the window's
    // content scale).
    void SetGlyphScale(double scale);

private:
    QSize m_glyphSize;
    double m_glyphScale = 1.0;
};

// An input lamp: a square with rounded corners filled with its brush colour.
class Shape : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr);
    void SetBrushColor(const QColor& color);
    QColor BrushColor() const { return m_brushColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_brushColor = Qt::green;
};

// The status bar with its four fixed-width text panels and a size grip.
class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    static constexpr int kPanelCount = 4;
    StatusBar(const std::array<int, kPanelCount>& panelWidths, QWidget* parent = nullptr);
    void SetPanelText(int panel, const QString& text);
    QString PanelText(int panel) const;

signals:
    void panelTextChanged(int panel, const QString& text);

private:
    std::array<QLabel*, kPanelCount> m_panels{};
};

}  // namespace homepanel
