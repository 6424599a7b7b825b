/*
 * Ties the controls of the two tabs to one logger run. A configuration goes from loadConfig into
 * config_ and both grids, start hands it to the run and lays out the chart's series, and the run's
 * signals then mark cells, fill in results and set the buttons back at the end. The two grids have
 * the same size, so one column and row address both, and a result's series number has to match the
 * order in which start added the series.
 */
#include "ui/logger_pages.h"

#include "ui/file_dialogs.h"
#include "ui/greyed_reasons.h"
#include "ui/named.h"
#include "ui/trend_chart.h"

#include "logging/logger_code.h"

#include <QColor>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pliv::ui {

namespace {

// Read-only, with one cell selected at a time: the selection is the mark of the cell under
// measurement, so it must not spread to more cells.
QTableWidget *grid(const QString &name, QWidget *parent)
{
    auto *g = named(new QTableWidget(parent), name);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setTabKeyNavigation(false); // arrows move between cells, Tab on to the next control
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setSelectionBehavior(QAbstractItemView::SelectItems);
    return g;
}

// Clearing drops the old items with their colours, so red marks of an earlier configuration do not
// stay. Each cell gets an item even when its text is empty, which loadConfig needs to colour cells
// and showResult to write results. `text` is called with the column first, while setItem takes the
// row first; an empty function leaves the cells blank.
void fill(QTableWidget *g, int rows, int columns, const std::function<QString(int, int)> &text)
{
    g->clear();
    g->setRowCount(rows);
    g->setColumnCount(columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            g->setItem(r, c, new QTableWidgetItem(text ? text(c, r) : QString()));
}

} // namespace

LoggerPages::LoggerPages(logging::LoggerRun &run, QWidget *controlTab, QWidget *trendTab, QWidget *dialogParent)
    : QObject(dialogParent), run_(run), dialogParent_(dialogParent)
{
    setObjectName(QStringLiteral("LoggerPages"));
    // The directory is looked up at each call, not when the page is built. An empty result means
    // that no file was chosen.
    chooseConfigFile = [this] {
        FileRequest request;
        request.save = false;
        request.title = QStringLiteral("Open");
        request.directory = QDir::currentPath();
        request.filter = QStringLiteral("CSV file (*.csv);; All files ( *.*)");
        return askForFile(dialogParent_, request);
    };

    auto *lay = new QVBoxLayout(controlTab);
    auto *top = new QHBoxLayout;
    readConfigButton = named(new QPushButton(QStringLiteral("Read Logger Configuration"), controlTab),
                             QStringLiteral("readConfigButton"));
    startStopButton = named(new QPushButton(QStringLiteral("Start Logger"), controlTab), QStringLiteral("startStopButton"));
    setGreyedReason(readConfigButton, QStringLiteral("Not while the logger runs: press \"Stop Logger\" first."));
    loggerConfigFileCaption = named(new QLabel(QStringLiteral("Logger configuration file:"), controlTab), QStringLiteral("loggerConfigFileCaption"));
    loggerConfigFileLabel = named(new QLabel(QStringLiteral("none"), controlTab), QStringLiteral("loggerConfigFileLabel"));
    top->addWidget(readConfigButton);
    top->addWidget(startStopButton);
    top->addWidget(loggerConfigFileCaption);
    top->addWidget(loggerConfigFileLabel, 1);
    lay->addLayout(top);
    configWarningLabel = named(new QLabel(controlTab), QStringLiteral("configWarningLabel"));
    configWarningLabel->setWordWrap(true);
    configWarningLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    configWarningLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
    configWarningLabel->setAccessibleName(QStringLiteral("Logger configuration warning"));
    configWarningLabel->hide();
    lay->addWidget(configWarningLabel);
    configGrid = grid(QStringLiteral("configGrid"), controlTab);
    resultGrid = grid(QStringLiteral("resultGrid"), controlTab);
    configGrid->setAccessibleName(QStringLiteral("Logger configuration"));
    resultGrid->setAccessibleName(QStringLiteral("Logger results"));
    // The cell under measurement shows green in both grids.
    for (QTableWidget *g : {configGrid, resultGrid})
        g->setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: #008000; color: white; }"));
    auto *split = new QSplitter(Qt::Vertical, controlTab);
    split->addWidget(configGrid);
    split->addWidget(resultGrid);
    lay->addWidget(split, 1);
    currentResultLabel = named(new QLabel(QStringLiteral("Current result:"), controlTab), QStringLiteral("currentResultLabel"));
    lay->addWidget(currentResultLabel);
    loggerStatusLabel = named(new QLabel(controlTab), QStringLiteral("loggerStatusLabel"));
    loggerStatusLabel->setWordWrap(true);
    lay->addWidget(loggerStatusLabel);

    auto *tlay = new QHBoxLayout(trendTab);
    trendChart = new TrendChart(trendTab);
    trendSeriesList = new TrendListBox(trendChart, trendTab);
    trendChart->setAccessibleName(QStringLiteral("Trend chart"));
    trendSeriesList->setAccessibleName(QStringLiteral("Trend series"));
    trendSeriesList->setObjectName(QStringLiteral("trendSeriesList"));
    trendSeriesList->setMaximumWidth(170);
    tlay->addWidget(trendChart, 1);
    tlay->addWidget(trendSeriesList);

    connect(readConfigButton, &QPushButton::clicked, this, &LoggerPages::chooseConfig);
    connect(startStopButton, &QPushButton::clicked, this, &LoggerPages::startOrStop);
    // The run reports from the link thread; these run on the window's.
    connect(&run_, &logging::LoggerRun::cellSelected, this, &LoggerPages::markCellUnderWay);
    connect(&run_, &logging::LoggerRun::cellDone, this,
            [this](int c, int r, const QString &result, double plotted, int series, qint64, qint64 atMs) {
                showResult(c, r, result, plotted, series, atMs);
            });
    connect(&run_, &logging::LoggerRun::finished, this, &LoggerPages::onRunFinished);
    connect(&run_, &logging::LoggerRun::interruptedBy, this, &LoggerPages::onRunInterrupted);
    connect(&run_, &logging::LoggerRun::resumed, this, &LoggerPages::onRunResumed);
    connect(&run_, &logging::LoggerRun::startHeldUpBy, this, &LoggerPages::onStartHeldUp);
    connect(&run_, &logging::LoggerRun::started, this, &LoggerPages::onRunStarted);
}

void LoggerPages::message(const QString &text)
{
    showMessageBox(text);
    emit messageShown(text);
}

// show() returns at once, so the handler that reports an error goes on while the box is open; the
// box deletes itself when closed.
void LoggerPages::showMessageBox(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("PLIV system control"), text, QMessageBox::Ok,
                                dialogParent_);
    box->setObjectName(QStringLiteral("LoggerMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void LoggerPages::chooseConfig()
{
    if (run_.running())
        return; // a configuration is not changed under a running logger
    // A missing function counts as a cancelled dialog: the path is empty and the present
    // configuration stays.
    const QString path = chooseConfigFile ? chooseConfigFile() : QString();
    if (!path.isEmpty())
        loadConfig(path);
}

// A failed load returns before anything is stored, so the earlier configuration, its grids and its
// warning stay in use.
bool LoggerPages::loadConfig(const QString &path)
{
    const logging::LoggerConfigLoad load = logging::loadLoggerConfig(path);
    if (!load.ok) {
        message(load.error);
        return false;
    }
    config_ = load.config;
    loggerConfigFileLabel->setText(path);
    fill(configGrid, config_.rowCount(), config_.columnCount,
         [this](int c, int r) { return config_.cell(c, r); });
    // The result grid takes the same size with blank cells, so results of the last configuration
    // are gone and a result's position fits both grids.
    fill(resultGrid, config_.rowCount(), config_.columnCount, {});
    // The cells that will not be measured stand out in the grid, and the page says why.
    for (int r = 0; r < config_.rowCount(); ++r)
        for (int c = 1; c < config_.columnCount; ++c)
            if (!config_.cell(c, r).isEmpty() && !logging::LoggerCode::decode(config_.cell(c, r)).valid)
                configGrid->item(r, c)->setForeground(QColor(0xb0, 0, 0));
    loadWarning_ = load.warning;
    configWarningLabel->setText(loadWarning_);
    configWarningLabel->setVisible(!loadWarning_.isEmpty());
    if (!loadWarning_.isEmpty())
        emit configWarning(loadWarning_);
    return true;
}

// What a press does depends on the run, not on the button's text. The stop is a request: the
// button shows the wait until onRunFinished sets it back to "Start Logger".
void LoggerPages::startOrStop()
{
    if (run_.running()) {
        run_.requestStop();
        startStopButton->setText(QStringLiteral("Wait for Stop Logger"));
        return;
    }
    start(logging::LoggerRun::Unwritable::Refuse);
}

void LoggerPages::start(logging::LoggerRun::Unwritable whenUnwritable)
{
    if (run_.running())
        return;
    if (config_.rowCount() == 0) {
        message(QStringLiteral("No logger configuration is loaded: choose \"Read Logger Configuration\" first."));
        return;
    }
    // A run stopped while its start was held up leaves the flag set; cleared here, it cannot make
    // onRunStarted announce a wait that this run did not have. It is done before run_.start, after
    // which the run may report again.
    startHeldUp_ = false;
    const QString error = run_.start(config_, whenUnwritable);
    if (!error.isEmpty()) {
        message(error); // the trends of the last run stay as they were
        return;
    }
    // The run's first results reach the window only after this handler: its series are ready.
    // One series per cell, in sweep order, for the first MaxPlottedCells cells; the cells after
    // them are logged to their files but not drawn (the load's warning said so).
    trendChart->clear();
    // Column 0 gets no series. If row 0 ends before column 4 and row 1 before column 3, row 0 gets
    // series 0 to 2 and row 1 series 3 and 4, as long as the limit allows. Once it is reached the
    // outer loop runs on without adding more.
    for (int r = 0; r < config_.rowCount(); ++r)
        for (int c = 1; c < config_.cellEnd(r) && trendChart->seriesCount() < logging::MaxPlottedCells; ++c)
            trendChart->addSeries(config_.cell(c, r), trendKindOfCode(config_.cell(c, r)));
    startStopButton->setText(QStringLiteral("Stop Logger"));
    readConfigButton->setEnabled(false);
    loggerStatusLabel->clear();
}

// setCurrentCell also selects the cell, which brings the green of the style sheet; it takes the
// row first, the signal the column. A position outside a grid is skipped.
void LoggerPages::markCellUnderWay(int column, int row)
{
    for (QTableWidget *g : {configGrid, resultGrid})
        if (row < g->rowCount() && column < g->columnCount())
            g->setCurrentCell(row, column);
}

// The label counts from 1: column 2, row 0 with the result "12.5" reads "Current result:3:1 12.5".
void LoggerPages::showResult(int column, int row, const QString &result, double plotted, int series,
                                   qint64 atMs)
{
    currentResultLabel->setText(QStringLiteral("Current result:%1:%2 %3").arg(column + 1).arg(row + 1).arg(result));
    if (QTableWidgetItem *item = resultGrid->item(row, column))
        item->setText(result);
    // A negative number or one past the added series is a cell without a curve; its result is
    // shown in the grid and the label but not drawn.
    if (series >= 0 && series < trendChart->seriesCount())
        trendChart->append(series, atMs, plotted);
}

// An empty error is a plain stop and brings no box. The status line keeps its last text until the
// next start clears it.
void LoggerPages::onRunFinished(const QString &error)
{
    startStopButton->setText(QStringLiteral("Start Logger"));
    readConfigButton->setEnabled(true);
    if (!error.isEmpty())
        message(QStringLiteral("The logger has stopped: %1").arg(error));
    emit loggerFinished();
}

// The buttons stay as they are because the run has not finished: the start and stop button still
// has to end it.
void LoggerPages::onRunInterrupted(const QString &error)
{
    const QString text = QStringLiteral("The logger has stopped: %1. It tries again every minute and resumes by "
                                        "itself when the file can be written; \"Stop Logger\" ends it.")
                             .arg(error);
    tellWaiting(text);
}

void LoggerPages::onStartHeldUp(const QString &error)
{
    // Remembered so that onRunStarted can tell a start after a wait from one that succeeded at
    // once.
    startHeldUp_ = true;
    tellWaiting(QStringLiteral("The logger cannot start yet: %1. It tries again every minute and starts by "
                               "itself when the file can be written; \"Stop Logger\" ends it.")
                    .arg(error));
}

void LoggerPages::tellWaiting(const QString &text)
{
    loggerStatusLabel->setText(text);
    showMessageBox(text); // told once, through loggerNotice
    emit loggerNotice(text);
}

void LoggerPages::onRunStarted()
{
    if (!std::exchange(startHeldUp_, false))
        return; // started at once: the button said so
    const QString text = QStringLiteral("The logger has started: its files can be written now.");
    loggerStatusLabel->setText(text);
    emit loggerNotice(text);
}

void LoggerPages::onRunResumed(const QString &path)
{
    const QString text = QStringLiteral("The logger has resumed: %1 can be written again.").arg(path);
    loggerStatusLabel->setText(text);
    emit loggerNotice(text);
}

} // namespace pliv::ui
