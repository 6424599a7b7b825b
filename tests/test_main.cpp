// Test entry point: a QApplication on the offscreen platform, so tests can drive real windows.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings saved by a test go to a folder of the run's own, and none of the user's are read.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
#if defined(_WIN32)
    // Windows' own: the settings under %APPDATA%, the event log under %LOCALAPPDATA%.
    qputenv("APPDATA", config.path().toLocal8Bit());
    qputenv("LOCALAPPDATA", config.path().toLocal8Bit());
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
