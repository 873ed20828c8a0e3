#include "support/MessageBoxCatcher.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace homepanel::test {

MessageBoxCatcher::MessageBoxCatcher()
{
    qApp->installEventFilter(this);
}

MessageBoxCatcher::~MessageBoxCatcher()
{
    qApp->removeEventFilter(this);
}

bool MessageBoxCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            QStringList others;
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window != box && window->isVisible())
                    others << window->objectName();
            m_boxes.push_back({box->windowTitle(), box->text(), box->icon(), others});
            QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace homepanel::test
