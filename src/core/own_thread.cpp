#include "core/own_thread.h"

#include <QThread>

namespace zelvio {

void runOnOwnThread(std::function<void()> work)
{
    QThread* thread = QThread::create(std::move(work));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace zelvio
