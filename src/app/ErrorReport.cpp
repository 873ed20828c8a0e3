#include "app/ErrorReport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "app/ConvertError.h"
#include "common/TextRules.h"

namespace homepanel {
namespace {

// A message can quote bytes from the network (a state-report field); a box
// holding megabytes of text would freeze the window, so long texts are cut.
constexpr std::size_t kLongestShownMessage = 2000;

QString ShownText(const QString& message)
{
    const QByteArray utf8 = message.toUtf8();
    const std::string text =
        ShownErrorText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), kLongestShownMessage);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
    } catch (const EConvertError& error) {
        const std::string& message = error.Message();
        return QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return {};
    }
}

}  // namespace homepanel
