#include "app/launch/ApplicationService.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// An Open call's arguments become the request the socket would carry, or are refused whole.
TEST(ApplicationService, OpenArgumentsBecomeARequest)
{
    const QString key = QString::fromUtf16(ApplicationService::backgroundKey);
    const QStringList links{u"kestro://download?url=https%3A%2F%2Fexample.com%2Fv"_s, u"https://example.com/w"_s};
    const struct
    {
        const char *what;
        QStringList uris;
        QVariantMap platformData;
        std::optional<InstanceRequest> expected;
    } cases[] = {
        {"plain", links, {}, InstanceRequest{links, false}},
        {"background", links, {{key, true}}, InstanceRequest{links, true}},
        {"foreground asked", {}, {{key, false}}, InstanceRequest{{}, false}},
        // The desktop's own keys are no concern of ours.
        {"desktop keys", links, {{u"desktop-startup-id"_s, u"x"_s}}, InstanceRequest{links, false}},
        {"background not a boolean", links, {{key, u"true"_s}}, std::nullopt},
        {"larger than a socket request", {QString(InstanceRequest::maxBytes, u'a')}, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ApplicationService::openRequest(c.uris, c.platformData), c.expected);
    }
}
