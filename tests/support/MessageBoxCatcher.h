#pragma once
// Watches for message boxes while a test runs: records each one as it is
// shown and dismisses it with OK, so the real boxes can be checked offscreen.
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace homepanel::test {

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList otherVisibleWindows;  // object names of the windows shown beside it
};

class MessageBoxCatcher : public QObject {
public:
    MessageBoxCatcher();
    ~MessageBoxCatcher() override;
    const std::vector<ShownBox>& Boxes() const { return m_boxes; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<ShownBox> m_boxes;
};

}  // namespace homepanel::test
