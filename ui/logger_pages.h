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
    // cannot be used. Cells that are no valid code load too: they are marked in the grid and
    // named in configWarningLabel, without a box that would wait for a click, so an
    // unattended start goes on; loadWarning() and configWarning() give the same text.
    bool loadConfig(const QString &path);
    // What the last configuration loaded will not measure; empty when it measures every cell.
    QString loadWarning() const { return loadWarning_; }
    void startOrStop();
    // Starts the logger as "Start Logger" does; with KeepTrying a date header that cannot be
    // written yet holds the start up (told, tried every minute) instead of refusing it: a start
    // from the command line, which nobody may be watching.
    void start(logging::LoggerRun::Unwritable whenUnwritable);
    bool running() const { return run_.running(); }
    const logging::LoggerConfig &config() const { return config_; }

    QPushButton *readConfigButton, *startStopButton;
    QTableWidget *configGrid, *resultGrid;
    QLabel *loggerConfigFileCaption, *loggerConfigFileLabel, *currentResultLabel;
    QLabel *configWarningLabel; // hidden while the configuration loaded measures every cell
    // The logger's latest interruption or resumption; empty while there was none.
    QLabel *loggerStatusLabel;
    TrendChart *trendChart;
    TrendListBox *trendSeriesList;

signals:
    // The logger has stopped (tests wait for it).
    void loggerFinished();
    // A configuration was loaded with cells that will not be measured (see loadConfig).
    void configWarning(const QString &text);
    // The logger was interrupted by a file it cannot write, or has resumed by itself, or its
    // start waits for a file it cannot write, or has begun after such a wait: the text
    // the page shows, for standard error and the event log of an unattended PC.
    void loggerNotice(const QString &text);
    // A message was shown to the operator (a configuration that cannot be used, a start that
    // failed, a stop after an error): also for those who read about it later.
    void messageShown(const QString &text);

private:
    void markCellUnderWay(int column, int row);
    void showResult(int column, int row, const QString &result, double plotted, int series, qint64 atMs);
    void onRunFinished(const QString &error);
    void onRunInterrupted(const QString &error);
    void onRunResumed(const QString &path);
    void onStartHeldUp(const QString &error);
    // A wait for a file that cannot be written: on the page, in a box and in the event log.
    void tellWaiting(const QString &text);
    void onRunStarted();
    // A non-modal box, also handed on as messageShown.
    void message(const QString &text);
    void showMessageBox(const QString &text);

    logging::LoggerRun &run_;
    QWidget *dialogParent_;
    logging::LoggerConfig config_;
    QString loadWarning_;
    bool startHeldUp_ = false; // the run's start waits for a file it cannot write
};

} // namespace pliv::ui
