// The "Logger control" and "Trend analysis" tabs of the "Logger" page: the configuration and
// result grids, start and stop, the current result, and the trend chart with its series list.
// The sweeps themselves run in LoggerRun on the link thread; this page only shows them.
#pragma once

#include "logging/logger_config.h"
#include "logging/logger_run.h"

#include <QObject>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace pliv::ui {

class TrendChart;
class TrendListBox;

class LoggerPages : public QObject {
    Q_OBJECT
public:
    LoggerPages(logging::LoggerRun &run, QWidget *controlTab, QWidget *trendTab, QWidget *dialogParent);

    // How the configuration file is chosen; tests may replace it.
    std::function<QString()> chooseConfigFile;

    void chooseConfig();
    // Loads a configuration file into the grids; false (and the operator told why) when it
    // cannot be used.
    bool loadConfig(const QString &path);
    void startOrStop();
    bool running() const { return run_.running(); }
    const logging::LoggerConfig &config() const { return config_; }

    QPushButton *readConfigButton, *startStopButton;
    QTableWidget *configGrid, *resultGrid;
    QLabel *loggerConfigFileCaption, *loggerConfigFileLabel, *currentResultLabel;
    TrendChart *trendChart;
    TrendListBox *trendSeriesList;

signals:
    // The logger has stopped (tests wait for it).
    void loggerFinished();
    // A message was shown to the operator (a configuration that cannot be used, a start that
    // failed, a stop after an error): also for those who read about it later.
    void messageShown(const QString &text);

private:
    void markCellUnderWay(int column, int row);
    void showResult(int column, int row, const QString &result, double plotted, int series, qint64 atMs);
    void onRunFinished(const QString &error);
    void message(const QString &text);

    logging::LoggerRun &run_;
    QWidget *dialogParent_;
    logging::LoggerConfig config_;
};

} // namespace pliv::ui
