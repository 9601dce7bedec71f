// The launcher's committed resource files: a real icon, fonts that hold every character of
// the launcher's texts, and the platform settings file.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QRawFont>
#include <QSettings>
#include <QVector>

#include <set>

#include "zu/testing/qt_gui_application.h"

namespace {

// ZU_SOURCE_DIR is a string literal pasted beside this one, so the paths point into the source
// tree.
const QString kQmlDir = QStringLiteral(ZU_SOURCE_DIR "/launcher/qml/");

// Each test that reads images or fonts calls this first, because Qt's image and font support needs
// a QGuiApplication.
QGuiApplication& application() {
    return zu::testing::ensureGuiApplication("launcher_assets_test");
}

QVector<uint> launcherCharacters() {
    QFile file(QStringLiteral(ZU_SOURCE_DIR "/tools/assets/launcher_chars.txt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QVector<uint> characters;
    // toUcs4 yields whole code points, so a character outside the BMP is checked as one value, not
    // as two surrogate halves; the file's line breaks are skipped.
    for (uint c : QString::fromUtf8(file.readAll()).toUcs4())
        if (c != '\n' && c != '\r')
            characters.append(c);
    return characters;
}

TEST(LauncherAssets, IconHoldsTheUsualSizes) {
    application();
    QImageReader reader(kQmlDir + "icon.ico", "ico");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    std::set<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), image.height());
        EXPECT_TRUE(image.hasAlphaChannel());
        sizes.insert(image.width());
    }
    // The icon may hold more sizes than these; only these four must be among them.
    for (int size : {16, 32, 48, 256})
        EXPECT_TRUE(sizes.count(size)) << size;
}

TEST(LauncherAssets, FontsCoverEveryLauncherCharacter) {
    application();
    const QVector<uint> characters = launcherCharacters();
    // More than 200 characters keeps an empty or cut-short list from passing trivially.
    ASSERT_GT(characters.size(), 200);
    for (const char* name : {"MainFont.ttf", "SourceHanSansSC-Normal.ttf"}) {
        const QString path = kQmlDir + name;
        EXPECT_LT(QFileInfo(path).size(), 2 * 1024 * 1024) << name;
        const int id = QFontDatabase::addApplicationFont(path);
        ASSERT_GE(id, 0) << name;
        EXPECT_FALSE(QFontDatabase::applicationFontFamilies(id).isEmpty()) << name;
        // QRawFont reads this one font file at pixel size 16, so supportsCharacter answers for
        // this font alone and not for any system fallback.
        const QRawFont font(path, 16);
        ASSERT_TRUE(font.isValid()) << name;
        for (uint c : characters)
            EXPECT_TRUE(font.supportsCharacter(c)) << name << " lacks U+" << std::hex << c;
    }
}

TEST(LauncherAssets, PlatformSettingsAskForPerMonitorDpi) {
    const QSettings settings(kQmlDir + "qt/etc/qt.conf", QSettings::IniFormat);
    EXPECT_EQ(settings.status(), QSettings::NoError);
    // dpiawareness=2 is the Windows platform argument for per-monitor DPI awareness.
    EXPECT_EQ(settings.value("Platforms/WindowsArguments").toString(), "dpiawareness=2");
}

}  // namespace
