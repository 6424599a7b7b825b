// Test entry point: a QApplication on the offscreen platform, so tests can drive real windows.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

#if defined(_WIN32)
// Windows' own: the settings under %APPDATA%, the event log under %LOCALAPPDATA%.
const char *const ConfigVariables[] = {"APPDATA", "LOCALAPPDATA"};
#else
const char *const ConfigVariables[] = {"XDG_CONFIG_HOME"};
#endif

// What the program keeps between runs (its settings, the water of the last 24 hours) goes to a
// folder of each test's own: a test sees what it saved itself (a restart within the test), never
// what another test left, nor the user's.
class OwnSettingsFolder : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override
    {
        folder_ = std::make_unique<QTemporaryDir>();
        for (const char *variable : ConfigVariables)
            qputenv(variable, folder_->path().toLocal8Bit());
    }
    void OnTestEnd(const ::testing::TestInfo &) override { folder_.reset(); }

    std::unique_ptr<QTemporaryDir> folder_;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Until the first test starts, none of the user's settings are read either.
    QTemporaryDir config;
    for (const char *variable : ConfigVariables)
        qputenv(variable, config.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnSettingsFolder);
    return RUN_ALL_TESTS();
}
