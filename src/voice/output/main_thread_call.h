#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace zelvio {

// Runs `function` later on the main thread. Audio completions arrive on the backend's
// thread; the players' state and their callers live on the main thread. Completions must
// arrive even when the object that scheduled the audio is gone, so the application object
// is the context.
template<typename Function>
void callOnMainThread(Function function)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(function), Qt::QueuedConnection);
}

} // namespace zelvio
