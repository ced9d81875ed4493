#include "Vistagon/Desktop/QtMainExecutor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

namespace vistagon {

namespace {

const QEvent::Type workEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WorkEvent final : public QEvent {
public:
    explicit WorkEvent(std::unique_ptr<QtMainContext::Work> work) : QEvent(workEvent), work(std::move(work)) {}
    std::unique_ptr<QtMainContext::Work> work;
};

}  // namespace

struct QtMainContext::Receiver final : QObject {
    bool event(QEvent* event) override {
        if (event->type() != workEvent)
            return QObject::event(event);
        static_cast<WorkEvent*>(event)->work->run();
        return true;
    }
};

QtMainContext::QtMainContext() : receiver_(std::make_unique<Receiver>()) {}

QtMainContext::~QtMainContext() {
    // Asio's services (timers, the reactor's thread) go first, while work they hand back can still be queued.
    shutdown();
    destroy();
    // Queued events are deleted with their receiver: work not yet run is dropped, not run.
    receiver_.reset();
}

void QtMainContext::post(std::unique_ptr<Work> work) {
    QCoreApplication::postEvent(receiver_.get(), new WorkEvent(std::move(work)));
}

bool QtMainContext::runningInThisThread() const { return receiver_->thread() == QThread::currentThread(); }

}  // namespace vistagon
