// homepanel: the control panel of the smart-home controller.
#include <QApplication>

#include "app/StartUp.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return homepanel::RunHomePanel(app, homepanel::DefaultConfigFilePath());
}
