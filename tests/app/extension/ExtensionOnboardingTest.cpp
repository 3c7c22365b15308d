/*
 * Tests when the extension onboarding sheet is offered. ExtensionOnboarding::claim is checked
 * against a table of stored launch states, and a shell test checks that the sheet opens
 * window-modal over the main window after the launch check. That shell test also checks that a
 * second request returns the already-open sheet. Both tests remove the shown flag and the
 * extension-ID key before running and again at the end, so stored state does not leak between
 * cases or into other tests.
 */
#include "FakeBrowsers.h"
#include "ShellFixture.h"

#include "app/extension/BrowserExtensionSetupDialog.h"
#include "app/extension/ExtensionOnboarding.h"
#include "app/MainWindow.h"
#include "platform/Preferences.h"
#include "shared/BrowserBridge.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Both keys are UTF-16 constants, converted to QString once for use with Preferences.
const QString shownKey = QString::fromUtf16(ExtensionOnboarding::shownKey);
const QString idsKey = QString::fromUtf16(BrowserBridge::extensionIDsKey);

} // namespace

TEST(ExtensionOnboarding, OfferedOnceToAnInstalledAppWithoutExtension)
{
    // A single registered extension ID.
    const QStringList one{u"abcdefghijklmnopabcdefghijklmnop"_s};
    const struct
    {
        const char *name;
        bool updateFound;
        std::optional<bool> shown;
        bool installed;
        std::optional<QStringList> ids;
        bool offered;
    } cases[] = {
        {"first launch", false, std::nullopt, true, std::nullopt, true},
        {"flag stored false, no IDs", false, false, true, QStringList(), true},
        {"update found at launch", true, std::nullopt, true, std::nullopt, false},
        {"shown before", false, true, true, std::nullopt, false},
        {"not installed", false, std::nullopt, false, std::nullopt, false},
        {"an extension is registered", false, std::nullopt, true, one, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Preferences preferences;
        EXPECT_TRUE(preferences.remove(shownKey));
        EXPECT_TRUE(preferences.remove(idsKey));
        if (c.shown) {
            EXPECT_TRUE(preferences.set(shownKey, *c.shown));
        }
        if (c.ids) {
            EXPECT_TRUE(preferences.set(idsKey, *c.ids));
        }
        EXPECT_EQ(ExtensionOnboarding::claim(c.updateFound, c.installed), c.offered);
        // The flag changes only when the sheet is offered.
        EXPECT_EQ(Preferences().boolean(shownKey), c.offered ? std::optional(true) : c.shown);
        if (c.offered) {
            // A successful claim stores the flag, so a second claim with otherwise favourable
            // inputs declines.
            EXPECT_FALSE(ExtensionOnboarding::claim(false, true)) << "offered twice";
        }
    }
    EXPECT_TRUE(Preferences().remove(shownKey));
    EXPECT_TRUE(Preferences().remove(idsKey));
}

TEST_F(ShellFixture, OnboardingSheetOpensOverTheMainWindowAfterTheLaunchCheck)
{
    FakeBrowsers browsers;
    EXPECT_TRUE(Preferences().remove(shownKey));
    EXPECT_TRUE(Preferences().remove(idsKey));
    shell->setBundlePath(makeExtensionBundle(Paths::home() + u"/.local/opt/brisvane-onboarding"_s));
    shell->showMainWindow(true);
    BrowserExtensionSetupDialog *sheet = nullptr;
    // The sheet appears some time after the launch check, so the test polls for it as a child of
    // the main window.
    ASSERT_TRUE(TestEnvironment::waitFor([&] {
        sheet = shell->mainWindow().findChild<BrowserExtensionSetupDialog *>();
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(Preferences().boolean(shownKey), true);
    // A request from elsewhere (the settings) brings the open sheet forward instead of a second.
    EXPECT_EQ(shell->openExtensionSetup(&shell->mainWindow()), sheet);
    sheet->reject();
    EXPECT_TRUE(Preferences().remove(shownKey));
}
