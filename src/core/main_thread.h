#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace zelvio {

// Runs `function` later on the main thread; callable from any thread. The application object
// is the context, so the call still arrives when whoever posted it is gone: guard what it
// touches (a QPointer, a weak pointer). Without an application object nothing runs.
template<typename Function>
void postToMainThread(Function function)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(function), Qt::QueuedConnection);
}

} // namespace zelvio
