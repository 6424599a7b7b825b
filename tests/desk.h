// A program on the simulated backend in virtual time, with its two windows.
#pragma once

#include "gui_helpers.h"
#include "link/time_driver.h"
#include "sim/sim_meter.h"
#include "sim/sim_relay.h"
#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/selection_window.h"

#include <QSignalSpy>
#include <memory>

namespace pliv::testing {

struct Desk {
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<sim::SimBackend> meterBackend = std::make_shared<sim::SimBackend>(*clock);
    std::shared_ptr<sim::SimBackend> relayBackend = std::make_shared<sim::SimBackend>(*clock);
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<SelectionWindow> selectionWindow;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QSignalSpy> ended;
    QList<QUrl> opened;

    // Both backends record what goes over the wire, for frames() and the tests' own looks.
    Desk()
    {
        meterBackend->setRecording(true);
        relayBackend->setRecording(true);
    }

    // A meter with the given description and modules (empty: the meter's default modules).
    std::shared_ptr<sim::SimMeter> addMeter(const QByteArray &description = sim::SimMeter::defaultDescription(),
                                            const QList<QByteArray> &modules = {})
    {
        auto m = std::make_shared<sim::SimMeter>(*clock);
        m->setDescription(description);
        if (!modules.isEmpty())
            m->setModules(modules);
        meterBackend->addDevice(m);
        return m;
    }

    void build()
    {
        relayBackend->addDevice(std::make_shared<sim::SimRelay>(*clock));
        ctx = std::make_unique<AppContext>(clock, meterBackend, relayBackend);
        selectionWindow = std::make_unique<SelectionWindow>(*ctx);
        mainWindow = std::make_unique<MainWindow>(*ctx, *selectionWindow);
        mainWindow->openUrl = [this](const QUrl &u) { opened << u; };
        ended = std::make_unique<QSignalSpy>(mainWindow.get(), &MainWindow::programEnd);
    }

    // Builds and starts the program, then lets every job and its results settle.
    void start()
    {
        if (!ctx)
            build();
        mainWindow->start();
        settle();
    }

    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            ctx->worker.waitIdle();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
    }

    // Frames written to the meter, as (command text after the preamble, address) pairs.
    struct Frame {
        int64_t atMs;
        int address; // -1: unaddressed
        QByteArray command;
    };
    std::vector<Frame> frames() const
    {
        std::vector<Frame> out;
        for (const auto &w : meterBackend->wire()) {
            if (w.bytes.size() >= 24 && w.bytes.left(23) == QByteArray(23, char(0xFF)))
                out.push_back({w.atMs, uint8_t(w.bytes[23]), w.bytes.mid(24)});
            else
                out.push_back({w.atMs, -1, w.bytes});
        }
        return out;
    }
    QList<QByteArray> commands() const
    {
        QList<QByteArray> c;
        for (const auto &f : frames())
            c << f.command;
        return c;
    }

    ~Desk()
    {
        closeMessageBoxes();
        if (mainWindow)
            mainWindow->close();
    }
};

using pliv::TimeDriver;

} // namespace pliv::testing
