/*
 * Checks that LaunchArguments::parse turns each sample command line, given with the program name
 * first, into the expected open, as-instance and bus-activated flags and InstanceRequest, one
 * table row per case.
 */
#include "app/launch/LaunchArguments.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(LaunchArguments, FlagsAndLinks)
{
    const struct
    {
        QStringList arguments;
        bool open;
        bool asInstance;
        bool busActivated;
        // Written as links then the background flag, as in {{links}, true}; the third row expects
        // no links but background set.
        InstanceRequest request;
    } cases[] = {
        {{u"Kestro"_s}, false, false, false, {}},
        {{u"Kestro"_s, u"--open"_s, u"--background"_s, u"kestro://a"_s, u"https://b"_s}, true, false, false,
         {{u"kestro://a"_s, u"https://b"_s}, true}},
        {{u"Kestro"_s, u"--as-instance"_s, u"--background"_s}, false, true, false, {{}, true}},
        // What the bus service file runs; options meant for Qt are left to it.
        {{u"Kestro"_s, u"--bus-activated"_s, u"-platform"_s}, false, false, true, {}},
    };
    for (const auto &c : cases) {
        // Labels any failure with the joined command line, so a failing row can be told apart from
        // the others.
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const LaunchArguments parsed = LaunchArguments::parse(c.arguments);
        EXPECT_EQ(parsed.open, c.open);
        EXPECT_EQ(parsed.asInstance, c.asInstance);
        EXPECT_EQ(parsed.busActivated, c.busActivated);
        EXPECT_EQ(parsed.request, c.request);
    }
}
