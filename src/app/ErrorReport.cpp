#include "app/ErrorReport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "common/TextRules.h"

namespace homepanel {
namespace {

// A message can quote bytes from the network (a state-report field); a box
// holding megabytes of text would freeze the window, so long texts are cut.
constexpr qsizetype kLongestShownMessage = 2000;

QString ShownText(const QString& message)
{
    QString text = QString::fromStdString(ErrorReportText(message.toStdString()));
    if (text.size() > kLongestShownMessage)
        text = text.left(kLongestShownMessage) + QChar(0x2026);
    return text;
}

}  // namespace

QString ApplicationTitleText()
{
    return QString::fromStdString(ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}

void ShowStandardError(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitleText(), ShownText(message), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ReportHandlerError(const QString& message)
{
    QTimer::singleShot(0, qApp, [message] { ShowStandardError(message); });
}

void ShowInformation(const QString& message)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitleText(), message, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString CurrentErrorMessage()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return {};
    }
}

}  // namespace homepanel
