#include "widgets/ContentScale.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <cmath>

#include "widgets/Controls.h"
#include "widgets/WindowFit.h"

namespace homepanel {
namespace {

bool PlacedByLayout(const QWidget* control)
{
    const QWidget* parent = control->parentWidget();
    return parent != nullptr && parent->layout() != nullptr && parent->layout()->indexOf(control) >= 0;
}

}  // namespace

QFont ScaledFont(const QFont& design, double scale)
{
    QFont font = design;
    if (design.pixelSize() > 0)
        font.setPixelSize(std::max(1, ScaledLength(design.pixelSize(), scale)));
    else if (design.pointSizeF() > 0)
        font.setPointSizeF(design.pointSizeF() * scale);
    return font;
}

ContentScale::ContentScale(QWidget* root)
{
    for (QWidget* control : root->findChildren<QWidget*>()) {
        Design design{control, control->geometry(), control->font(), {}, PlacedByLayout(control)};
        if (const auto* button = qobject_cast<QAbstractButton*>(control))
            design.iconSize = button->iconSize();
        m_designs.append(design);
    }
}

void ContentScale::Apply(double scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    for (const Design& design : m_designs) {
        QWidget* control = design.control;
        if (control == nullptr)
            continue;
        control->setFont(ScaledFont(design.font, scale));
        if (!design.placedByLayout)
            control->setGeometry(Scaled(design.geometry));
        // Fonts come in whole pixels, so a text may shrink a little less than
        // the label around it: a caption keeps room for its text. (Framed
        // labels, the status bar's panels, keep their fixed widths.)
        if (auto* label = qobject_cast<QLabel*>(control);
            label != nullptr && !design.placedByLayout && label->frameShape() == QFrame::NoFrame)
            label->resize(label->size().expandedTo(label->sizeHint()));
        if (auto* speedButton = qobject_cast<SpeedButton*>(control))
            speedButton->SetGlyphScale(scale);
        else if (auto* button = qobject_cast<QAbstractButton*>(control); button != nullptr && design.iconSize.isValid())
            button->setIconSize(design.iconSize * scale);
    }
}

QRect ContentScale::Scaled(const QRect& design) const
{
    // Edges, not sizes, so that controls that touch at scale 1 still do.
    const int left = Scaled(design.left());
    const int top = Scaled(design.top());
    return {left, top, Scaled(design.left() + design.width()) - left, Scaled(design.top() + design.height()) - top};
}

int ContentScale::Scaled(int design) const
{
    return ScaledLength(design, m_scale);
}

}  // namespace homepanel
