/*
 * Checks TrayIcon::panelPosition against the panel's measured size in both languages. Eight tray
 * layouts are tested, each with its available area and icon rectangle. The placed rectangle must
 * fit inside the available area, avoid the icon and open on the expected side. For "top right",
 * the icon bottom is 2 + 24 − 1 = 25, so the panel's top must be below 25 and within the area
 * starting at 28.
 */
#include "WindowFixture.h"

#include "app/tray/MenuBarPanel.h"
#include "app/tray/TrayIcon.h"

#include <QRect>

using namespace Qt::StringLiterals;

// The panel at its real size (wider than its size hint in Chinese) stays inside the screen's
// free area wherever the tray is, in both languages.
TEST_F(WindowFixture, TrayPanelStaysOnTheScreenAtEveryTrayPosition)
{
    // The full screen is used only as the available area when the tray position is unknown.
    const QRect screen(0, 0, 1366, 768);
    const struct
    {
        const char *name;
        QRect available;
        QRect icon;
        bool below; // the panel opens below the icon, else above
    } trays[] = {
        {"top right", QRect(0, 28, 1366, 740), QRect(1340, 2, 24, 24), true},
        {"top left", QRect(0, 28, 1366, 740), QRect(2, 2, 24, 24), true},
        {"top middle", QRect(0, 28, 1366, 740), QRect(670, 2, 24, 24), true},
        {"bottom right", QRect(0, 0, 1366, 728), QRect(1340, 738, 24, 24), false},
        {"bottom left", QRect(0, 0, 1366, 728), QRect(2, 738, 24, 24), false},
        {"left side, low", QRect(40, 0, 1326, 768), QRect(8, 730, 24, 24), false},
        {"right side, high", QRect(0, 0, 1326, 768), QRect(1334, 8, 24, 24), true},
        {"unknown area (cursor)", screen, QRect(1365, 767, 0, 0), false},
    };
    for (const QString &language : {u"zh-Hans"_s, u"en"_s}) {
        settings->setLanguage(language);
        MenuBarPanel panel(*manager);
        panel.refresh();
        // refresh fills the texts and adjustSize then applies the size they need, which can exceed
        // the panel's hint in Chinese.
        panel.adjustSize();
        const QSize size = panel.size();
        EXPECT_GE(size.width(), MenuBarPanel::panelWidth);
        for (const auto &tray : trays) {
            SCOPED_TRACE(language.toStdString() + ", " + tray.name);
            const QRect placed(TrayIcon::panelPosition(size, tray.icon, tray.available), size);
            EXPECT_TRUE(tray.available.contains(placed)) << placed.x() << "," << placed.y();
            // The cursor case uses a 0×0 rectangle, which QRect treats as invalid (right = 1364 <
            // left = 1365), so only the containment check applies to it.
            if (tray.icon.isValid()) {
                EXPECT_FALSE(placed.intersects(tray.icon));
                if (tray.below)
                    EXPECT_GT(placed.top(), tray.icon.bottom());
                else
                    EXPECT_LT(placed.bottom(), tray.icon.top());
            }
        }
    }
}
