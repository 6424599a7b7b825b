#include "ui/logger_pages.h"

#include "ui/file_dialogs.h"
#include "ui/named.h"
#include "ui/trend_chart.h"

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

QTableWidget *grid(const QString &name, QWidget *parent)
{
    auto *g = named(new QTableWidget(parent), name);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setSelectionBehavior(QAbstractItemView::SelectItems);
    return g;
}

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
    ReadLoggerConfig = named(new QPushButton(QStringLiteral("Read Logger Configuration"), controlTab),
                             QStringLiteral("ReadLoggerConfig"));
    Logger_on_off = named(new QPushButton(QStringLiteral("Start Logger"), controlTab), QStringLiteral("Logger_on_off"));
    Label16 = named(new QLabel(QStringLiteral("Logger configuration file:"), controlTab), QStringLiteral("Label16"));
    Label_logger_cfg_file = named(new QLabel(QStringLiteral("none"), controlTab), QStringLiteral("Label_logger_cfg_file"));
    top->addWidget(ReadLoggerConfig);
    top->addWidget(Logger_on_off);
    top->addWidget(Label16);
    top->addWidget(Label_logger_cfg_file, 1);
    lay->addLayout(top);
    LoggerConfigGrid = grid(QStringLiteral("LoggerConfigGrid"), controlTab);
    LoggerResultGrid = grid(QStringLiteral("LoggerResultGrid"), controlTab);
    LoggerConfigGrid->setAccessibleName(QStringLiteral("Logger configuration"));
    LoggerResultGrid->setAccessibleName(QStringLiteral("Logger results"));
    // The cell under measurement shows green in both grids.
    for (QTableWidget *g : {LoggerConfigGrid, LoggerResultGrid})
        g->setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: #008000; color: white; }"));
    auto *split = new QSplitter(Qt::Vertical, controlTab);
    split->addWidget(LoggerConfigGrid);
    split->addWidget(LoggerResultGrid);
    lay->addWidget(split, 1);
    log_result_label = named(new QLabel(QStringLiteral("Current result:"), controlTab), QStringLiteral("log_result_label"));
    lay->addWidget(log_result_label);

    auto *tlay = new QHBoxLayout(trendTab);
    Chart_trend = new TrendChart(trendTab);
    ChartListbox1 = new TrendListBox(Chart_trend, trendTab);
    Chart_trend->setAccessibleName(QStringLiteral("Trend chart"));
    ChartListbox1->setAccessibleName(QStringLiteral("Trend series"));
    ChartListbox1->setObjectName(QStringLiteral("ChartListbox1"));
    ChartListbox1->setMaximumWidth(170);
    tlay->addWidget(Chart_trend, 1);
    tlay->addWidget(ChartListbox1);

    connect(ReadLoggerConfig, &QPushButton::clicked, this, &LoggerPages::ReadLoggerConfigClick);
    connect(Logger_on_off, &QPushButton::clicked, this, &LoggerPages::Logger_on_offClick);
    // The run reports from the link thread; these run on the window's.
    connect(&run_, &logging::LoggerRun::cellSelected, this, &LoggerPages::SelectLoggerCell);
    connect(&run_, &logging::LoggerRun::cellDone, this,
            [this](int c, int r, const QString &result, double plotted, int series, qint64, qint64 atMs) {
                ShowLoggerResult(c, r, result, plotted, series, atMs);
            });
    connect(&run_, &logging::LoggerRun::finished, this, &LoggerPages::LoggerFinished);
}

void LoggerPages::message(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("PLIV system control"), text, QMessageBox::Ok,
                                dialogParent_);
    box->setObjectName(QStringLiteral("LoggerMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void LoggerPages::ReadLoggerConfigClick()
{
    if (run_.running())
        return; // a configuration is not changed under a running logger
    const QString path = chooseConfigFile ? chooseConfigFile() : QString();
    if (!path.isEmpty())
        loadConfig(path);
}

bool LoggerPages::loadConfig(const QString &path)
{
    const logging::LoggerConfigLoad load = logging::loadLoggerConfig(path);
    if (!load.ok) {
        message(load.error);
        return false;
    }
    config_ = load.config;
    Label_logger_cfg_file->setText(path);
    fill(LoggerConfigGrid, config_.rowCount(), config_.columnCount,
         [this](int c, int r) { return config_.cell(c, r); });
    fill(LoggerResultGrid, config_.rowCount(), config_.columnCount, {});
    return true;
}

void LoggerPages::Logger_on_offClick()
{
    if (run_.running()) {
        run_.requestStop();
        Logger_on_off->setText(QStringLiteral("Wait for Stop Logger"));
        return;
    }
    if (config_.rowCount() == 0) {
        message(QStringLiteral("No logger configuration is loaded: choose \"Read Logger Configuration\" first."));
        return;
    }
    const QString error = run_.start(config_);
    if (!error.isEmpty()) {
        message(error); // the trends of the last run stay as they were
        return;
    }
    // The run's first results reach the window only after this handler: its series are ready.
    Chart_trend->clear();
    int i = 0;
    for (int r = 0; r < config_.rowCount(); ++r)
        for (int c = 1; c < config_.columnCount; ++c, ++i)
            Chart_trend->addSeries(config_.cell(c, r), trendColour(i), trendKindOfCode(config_.cell(c, r)));
    Logger_on_off->setText(QStringLiteral("Stop Logger"));
    ReadLoggerConfig->setEnabled(false);
}

void LoggerPages::SelectLoggerCell(int column, int row)
{
    for (QTableWidget *g : {LoggerConfigGrid, LoggerResultGrid})
        if (row < g->rowCount() && column < g->columnCount())
            g->setCurrentCell(row, column);
}

void LoggerPages::ShowLoggerResult(int column, int row, const QString &result, double plotted, int series,
                                   qint64 atMs)
{
    log_result_label->setText(QStringLiteral("Current result:%1:%2 %3").arg(column + 1).arg(row + 1).arg(result));
    if (QTableWidgetItem *item = LoggerResultGrid->item(row, column))
        item->setText(result);
    if (series >= 0 && series < Chart_trend->seriesCount())
        Chart_trend->append(series, atMs, plotted);
}

void LoggerPages::LoggerFinished(const QString &error)
{
    Logger_on_off->setText(QStringLiteral("Start Logger"));
    ReadLoggerConfig->setEnabled(true);
    if (!error.isEmpty())
        message(QStringLiteral("The logger has stopped: %1").arg(error));
    emit loggerFinished();
}

} // namespace pliv::ui
