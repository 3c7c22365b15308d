#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <utility>

// The application's result, and how many list entries it left out to stay within the
// response limit.
struct AppAnswer
{
    AppAnswer(QJsonValue value = QJsonValue(), qint64 leftOut = 0) : result(std::move(value)), omitted(leftOut) {}
    QJsonValue result;
    qint64 omitted;
};

// Hands one request of the exchange format to the application and returns its answer;
// throws Error. The tools see the application only through this.
using AppCaller = std::function<AppAnswer(const QJsonObject &request)>;
