#pragma once
// A window's content at a uniform scale: every control's geometry and font,
// and the buttons' icon sizes, taken from what they were when the scale was
// first made (the design, scale 1) and multiplied by the scale. Scale 1
// leaves every control exactly as designed.
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace homepanel {

class ContentScale {
public:
    // Remembers the design of root's descendants as they are now.
    explicit ContentScale(QWidget* root);

    // Lays every remembered control out at scale (root's own size is the
    // caller's). Controls a layout places are left to it, but get the font.
    void Apply(double scale);
    double Scale() const { return m_scale; }

    // A rectangle or a length of the design at the current scale.
    QRect Scaled(const QRect& design) const;
    int Scaled(int design) const;

private:
    struct Design {
        QPointer<QWidget> control;
        QRect geometry;
        QFont font;
        QSize iconSize;  // valid for buttons only
        bool placedByLayout = false;
    };

    QList<Design> m_designs;
    double m_scale = 1.0;
};

// The font at a scale: pixel or point size multiplied, rounded to the pixel.
QFont ScaledFont(const QFont& design, double scale);

}  // namespace homepanel
