// The program entry: the application with its title, the main window, the message loop.
#include <QApplication>

#include "app/main_form.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The task bar shows the window's caption; a display name equal to it is not appended to it again.
    QApplication::setApplicationName("Vorlind");
    QApplication::setApplicationDisplayName("Vorlind!");
    vorlind::app::TForm1 form;
    form.show();
    return QApplication::exec();
}
