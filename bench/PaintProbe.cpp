// Preloaded into a program under measurement (LD_PRELOAD): once the program's first window has been painted
// (not a dialog, such as the progress of long work) and put on the screen, it reports "painted" through Probe.h and
// ends the program's event loop.
#include "bench/Probe.h"
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class TPaintProbe : public QObject {
public:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (!FSeen && Event->type() == QEvent::Paint) {
            auto* Widget = qobject_cast<QWidget*>(Watched);
            // Not a dialog's: the progress of an open before the window is shown paints first, and ending the
            // loop then would cancel the open.
            if (Widget && Widget->window()->isVisible() && Widget->window()->windowType() != Qt::Dialog) {
                FSeen = true;
                // The rest of this paint pass, and the flush to the screen, run before the next event.
                QTimer::singleShot(0, qApp, [] {
                    ProbeMark("painted");
                    QCoreApplication::exit(0);
                });
            }
        }
        return false;
    }

private:
    bool FSeen = false;
};

void Install()
{
    if (std::getenv("LISTAR_PROBE_FD"))
        qApp->installEventFilter(new TPaintProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
