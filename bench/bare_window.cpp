// The baseline: a bare window of the panel's size, nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1264, 740);
    window.show();
    return app.exec();
}
