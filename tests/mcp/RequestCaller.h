#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

// The request as the server wrote it, without its caller member, which must name `caller`
// (any process but this one when -1).
inline QByteArray withoutCaller(const QByteArray &request, qint64 caller)
{
    QJsonObject object = QJsonDocument::fromJson(request).object();
    const QJsonObject identity = object.take(QStringLiteral("caller")).toObject();
    if (caller < 0) {
        EXPECT_GT(identity.value(QStringLiteral("pid")).toInteger(), 0);
        EXPECT_NE(identity.value(QStringLiteral("pid")).toInteger(), qint64(::getpid()));
    } else {
        EXPECT_EQ(identity.value(QStringLiteral("pid")).toInteger(), caller);
    }
    EXPECT_FALSE(identity.value(QStringLiteral("started")).toString().isEmpty());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
