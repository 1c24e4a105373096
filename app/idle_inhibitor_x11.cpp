// The X screen-saver extension's suspend, for the idle inhibitor: while suspended, neither the screen
// saver nor the DPMS timers of the X server run; the server ends it when this client disconnects.
#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>

#if QT_CONFIG(xcb)
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace vorlind::app {

bool suspendX11ScreenSaver(bool suspend) {
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) return false;
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(display, &event, &error) == 0) return false;
    XScreenSaverSuspend(display, suspend ? True : False);
    XFlush(display);
    return true;
#else
    return false;
#endif
}

}  // namespace vorlind::app
