#include "app/StartUp.h"

#include <QApplication>

#include "app/ErrorReport.h"
#include "app/ProgramIcon.h"
#include "app/TForm1.h"
#include "app/Theme.h"
#include "config/StartupConfig.h"

namespace homepanel {

std::string DefaultConfigFilePath()
{
    return ConfigFilePath(QCoreApplication::applicationFilePath().toStdString());
}

int RunHomePanel(QApplication& app, const std::string& configFilePath)
{
    try {
        app.setWindowIcon(ProgramIcon());
        TrySetStyle(app);
        TForm1 form(configFilePath);
        form.FitToScreen();
        form.show();
        app.exec();
    } catch (...) {
        ShowStandardError(CurrentErrorMessage());
    }
    return 0;
}

}  // namespace homepanel
