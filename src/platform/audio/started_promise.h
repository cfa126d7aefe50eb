#pragma once

#include <QFuture>
#include <QPromise>

#include <memory>

namespace zelvio::audio {

// A started promise, shared between the caller that hands out its future and the task that
// fulfils it later on the backend's thread.
template<typename T>
std::shared_ptr<QPromise<T>> startedPromise()
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

template<typename T>
void fulfil(QPromise<T>& promise, T value)
{
    promise.addResult(std::move(value));
    promise.finish();
}

// A future that holds its value already.
template<typename T>
QFuture<T> resolvedFuture(T value)
{
    QPromise<T> promise;
    promise.start();
    fulfil(promise, std::move(value));
    return promise.future();
}

} // namespace zelvio::audio
