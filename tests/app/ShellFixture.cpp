/*
 * Builds a shell over an engine-double bundle, a local HTTP server and an output folder. TearDown
 * destroys the shell before stopping the queue it was built over.
 */
#include "ShellFixture.h"

using namespace Qt::StringLiterals;

void ShellFixture::SetUp()
{
    bundle = TestEnvironment::root() + u"/Brisvane Download"_s;
    EngineDouble::makeBundle(bundle);
    ASSERT_TRUE(server.start());
    output = TestEnvironment::makeDirectory(u"home/Downloads/Kestro"_s);
    openWorld(bundle, output, TestEnvironment::root() + u"/history.json"_s);
    makeQueue();
    shell = std::make_unique<KestroApp>(*manager, *settings, *history);
    shell->setBundlePath(bundle);
}

void ShellFixture::TearDown()
{
    shell.reset();
    EXPECT_TRUE(stopQueue());
}
