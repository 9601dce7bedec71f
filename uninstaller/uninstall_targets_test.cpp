/*
 * Checks the registry keys and profile paths that the uninstaller builds from a game's names. The
 * shipped names give the full key list and every folder path. A name that is empty, a dot entry,
 * or holds a separator or NUL drops only the targets built from it. An empty profile folder drops
 * the targets under it.
 */
#include "uninstaller/uninstall_targets.h"

#include <gtest/gtest.h>

namespace zu {
namespace {

// Fields in GameNames order: appName, appNameEn, gameAppCode, gameCompanyName, gameProductName.
const GameNames kShipped{QStringLiteral("雾港传说"), QStringLiteral("MistharborTales"), QStringLiteral("qmv"),
                         QStringLiteral("vostra"), QStringLiteral("MistharborTales")};

TEST(UninstallTargetsTest, ShippedNamesGiveEveryKeyInOrder) {
    const QStringList expected = {
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MistharborTales",
        "Software\\Morvel\\MistharborTales",
        QStringLiteral("Software\\Morvel\\雾港传说"),
        "Software\\Morvel\\qmv",
        "Software\\vostra\\MistharborTales",
        QStringLiteral("Software\\VyGame\\雾港传说"),
    };
    EXPECT_EQ(registryKeysToRemove(kShipped), expected);

    // The three folders are home, programs menu and desktop, in that order; launcherUserData, for
    // example, is home + AppData/Local/Morvel/ + appNameEn.
    const FoldersToRemove folders = foldersToRemove(kShipped, {"/h", "/menu", "/desk"});
    EXPECT_EQ(folders.programsMenuFolder, QStringLiteral("/menu/雾港传说"));
    EXPECT_EQ(folders.desktopShortcut, QStringLiteral("/desk/雾港传说.lnk"));
    EXPECT_EQ(folders.launcherUserData, "/h/AppData/Local/Morvel/MistharborTales");
    EXPECT_EQ(folders.gameUserData, "/h/AppData/LocalLow/vostra/MistharborTales");
    // Engine data joins company and product with an underscore: vostra_MistharborTales.
    EXPECT_EQ(folders.engineUserData, "/h/AppData/LocalLow/Unity/vostra_MistharborTales");
}

// A name that is not one plain component never reaches a key or a path: an empty one would
// widen the removal to the parent (the whole Uninstall key, all of LocalLow, the programs menu).
TEST(UninstallTargetsTest, NamesThatAreNotPlainAreLeftOut) {
    for (const QString& bad :
         {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a\\b"),
          QStringLiteral("..\\..\\Windows"), QString(QChar(u'\0'))}) {
        EXPECT_FALSE(isPlainName(bad)) << bad.toStdString();
        GameNames names = kShipped;
        names.appName = bad;
        names.gameCompanyName = bad;
        const QStringList keys = registryKeysToRemove(names);
        // A bad appName and gameCompanyName take out every key built from either: Morvel\appName,
        // company\product and VyGame\appName; the three built from appNameEn and gameAppCode stay.
        EXPECT_EQ(keys,
                  QStringList({"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MistharborTales",
                               "Software\\Morvel\\MistharborTales", "Software\\Morvel\\qmv"}))
            << bad.toStdString();
        const FoldersToRemove folders = foldersToRemove(names, {"/h", "/menu", "/desk"});
        EXPECT_TRUE(folders.programsMenuFolder.isEmpty());
        EXPECT_TRUE(folders.desktopShortcut.isEmpty());
        EXPECT_TRUE(folders.gameUserData.isEmpty());
        EXPECT_TRUE(folders.engineUserData.isEmpty());
        // Launcher user data comes from appNameEn alone, so it survives here.
        EXPECT_EQ(folders.launcherUserData, "/h/AppData/Local/Morvel/MistharborTales");

        names = kShipped;
        names.appNameEn = bad;
        // With no plain English name there is no uninstall entry key, and the launcher user data
        // path is dropped as well.
        EXPECT_TRUE(uninstallEntryKey(bad).isEmpty());
        EXPECT_FALSE(registryKeysToRemove(names).join('|').contains("Uninstall"));
        EXPECT_TRUE(foldersToRemove(names, {"/h", "/menu", "/desk"}).launcherUserData.isEmpty());
    }
    // Only the exact dot entries are refused; dots inside a name, spaces and non-ASCII letters
    // pass.
    for (const QString& good : {QStringLiteral("雾港传说"), QStringLiteral("a.b"), QStringLiteral("..a"),
                                QStringLiteral("Mist Harbor")})
        EXPECT_TRUE(isPlainName(good)) << good.toStdString();
}

TEST(UninstallTargetsTest, MissingProfileFolderLeavesItsTargetOut) {
    const FoldersToRemove folders = foldersToRemove(kShipped, {"", "", ""});
    EXPECT_TRUE(folders.programsMenuFolder.isEmpty());
    EXPECT_TRUE(folders.desktopShortcut.isEmpty());
    EXPECT_TRUE(folders.gameUserData.isEmpty());
}

}  // namespace
}  // namespace zu
