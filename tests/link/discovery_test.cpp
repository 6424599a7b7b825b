// What a module record means (its page, its bus address, the meter kind it selects), and the
// link thread's order of jobs.
#include "link/device_discovery.h"
#include "link/first_listing_backend.h"
#include "link/meter_worker.h"
#include "sim/sim_meter.h"

#include <QCoreApplication>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace pliv;

// Drives device discovery and the link worker against simulated meters on a virtual clock, so
// waits cost no real time and faults come on demand. The discovery tests follow a device along its
// path: enumerateDevices reads the backend through UsbLink into ListedDevice entries, chooseMeter
// picks one, identityOf keeps what names it, and openDevice opens that device and reads its module
// records. The worker tests run a real second thread, so they hold it at a gate, or wait until it
// is idle, before they look at shared results.
TEST(Discovery, ModuleRecords)
{
    struct Case {
        const char *record;
        int page;
        std::optional<uint8_t> address;
        int kindAfter; // starting from kind 2
    };
    // The first letter alone gives the page, and the address is read from the seventh and eighth
    // characters: "T0000+F1" still gives 0xF1, while "T00001F" is too short and gives none. Both
    // must be hex digits of either case, so a sign or a space there gives no address. An H record
    // is address 254 whatever follows, even "H0000002", and it alone switches the kind to 1; the
    // others hand back the kind passed in.
    const Case cases[] = {
        {"T00001F1", 0, 0xF1, 2}, {"G00001F3", 2, 0xF3, 2}, {"H0000002", 3, 254, 1},
        {"Hxx", 3, 254, 1},        {"T00001f1", 0, 0xF1, 2}, {"T00001ZZ", 0, std::nullopt, 2},
        {"T00001F", 0, std::nullopt, 2}, {"X00001F5", 4, 0xF5, 2}, {"G00001 3", 2, std::nullopt, 2},
        {"T0000+F1", 0, 0xF1, 2},  {"T00001+1", 0, std::nullopt, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(modulePage(c.record), c.page) << c.record;
        EXPECT_EQ(moduleAddress(c.record), c.address) << c.record;
        EXPECT_EQ(moduleDeviceKind(c.record, 2), c.kindAfter) << c.record;
    }
    // A second starting kind shows that the result is the caller's kind handed back and not a
    // fixed 2.
    EXPECT_EQ(moduleDeviceKind("G00001F3", 0), 0);
    // Bytes above 0x7F from the meter are not hex digits.
    EXPECT_EQ(moduleAddress(QString::fromLatin1("T00001\xB1\xC6")), std::nullopt);
    // One good digit is not enough: the F is valid, the byte after it is not, and the whole
    // address is dropped.
    EXPECT_EQ(moduleAddress(QString::fromLatin1("T00001F\xE1")), std::nullopt);
}

TEST(Discovery, EnumerationSkipsUnreadableDescriptionsWithoutReports)
{
    VirtualClock clock;
    sim::SimBackend backend(clock);
    for (const char *d : {"A", "B", "C"}) {
        auto m = std::make_shared<sim::SimMeter>(clock);
        m->setDescription(d);
        backend.addDevice(m);
    }
    // Counts from 0 in the order of adding, so this is "B".
    backend.failDescription(1, ft::IoError);
    LineSettings line;
    UsbLink link(backend, line);
    QStringList reports;
    // The failed read of "B" would be reported here if enumeration left ErrorReportOn set.
    link.setReporter([&](const QString &t) { reports << t; });
    const QList<ListedDevice> listed = enumerateDevices(link);
    ASSERT_EQ(listed.size(), 2);
    // The index is the backend's own number for the device, not the place in the returned list:
    // "C" is second in the list but keeps 2. Renumbering after a skip would make later calls by
    // index reach the wrong device.
    EXPECT_EQ(listed[0].index, 0);
    EXPECT_EQ(listed[1].index, 2);
    EXPECT_EQ(listed[1].description, "C");
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(link.ErrorReportOn.load()); // on again afterwards
}

TEST(Discovery, DevicesOfOneDescriptionAreToldApartByPortAndSerialNumber)
{
    VirtualClock clock;
    sim::SimBackend backend(clock);
    for (const char *serial : {"FT5XK2QA", "", "FT7AB31C"}) {
        auto m = std::make_shared<sim::SimMeter>(clock);
        m->setSerialNumber(serial);
        backend.addDevice(m);
    }
    backend.failDescription(1, ft::IoError); // skipped: the others keep their own port
    LineSettings line;
    UsbLink link(backend, line);
    const QList<ListedDevice> listed = enumerateDevices(link);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].port, "simulated USB 1");
    EXPECT_EQ(listed[0].serialNumber, "FT5XK2QA");
    // Ports are numbered one above the device index, so index 2 is "simulated USB 3" although it
    // is the second entry listed.
    EXPECT_EQ(listed[1].port, "simulated USB 3");
    EXPECT_EQ(listed[1].serialNumber, "FT7AB31C");
    EXPECT_EQ(selectionText(listed[0]), "USB <-> TDR meter (simulated USB 1, serial FT5XK2QA)");
    EXPECT_EQ(selectionText(listed[1]), "USB <-> TDR meter (simulated USB 3, serial FT7AB31C)");

    // The description as listed, then what is known of the device.
    struct Case {
        ListedDevice device;
        const char *shown;
    };
    // The comma appears only between two known parts, and the brackets vanish when neither port
    // nor serial number is known.
    const Case cases[] = {
        {{0, "USB <-> TDR meter", "/dev/ttyUSB0", "FT5XK2QA"}, "USB <-> TDR meter (/dev/ttyUSB0, serial FT5XK2QA)"},
        {{0, "USB <-> TDR meter", "/dev/ttyUSB1", ""}, "USB <-> TDR meter (/dev/ttyUSB1)"},
        {{0, "USB <-> TDR meter", "", "FT5XK2QA"}, "USB <-> TDR meter (serial FT5XK2QA)"},
        {{0, "USB <-> TDR meter", "", ""}, "USB <-> TDR meter"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(selectionText(c.device), c.shown);
}

TEST(Discovery, BackendChoiceFallsBackWhenThePreferredListsNothing)
{
    VirtualClock clock;
    // A null description gives a backend with no device at all, which is how the preferred one
    // comes to list nothing.
    auto withMeter = [&clock](const char *description) {
        auto b = std::make_unique<sim::SimBackend>(clock);
        if (description) {
            auto m = std::make_shared<sim::SimMeter>(clock);
            m->setDescription(description);
            b->addDevice(m);
        }
        return b;
    };
    struct Case {
        const char *preferred;
        const char *expected;
    };
    // The fallback has a meter in both cases, so the single entry expected in the second case also
    // shows that the two listings are not merged.
    for (const Case &c : {Case{nullptr, "fallback"}, Case{"preferred", "preferred"}}) {
        FirstListingBackend backend(withMeter(c.preferred), withMeter("fallback"));
        LineSettings line;
        UsbLink link(backend, line);
        const QList<ListedDevice> listed = enumerateDevices(link);
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed[0].description, c.expected);
        // Opening has to go to the backend that gave the listing. The two meters have different
        // descriptions, so the other backend could not satisfy this call.
        EXPECT_EQ(link.Open_USB_Device_By_Device_Description(c.expected), ft::Ok);
    }
}

TEST(Worker, BackgroundJobsRunInOrderWithoutMakingTheMeterBusy)
{
    VirtualClock clock;
    sim::SimBackend backend(clock);
    LineSettings line;
    UsbLink link(backend, line);
    CommandExchange exchange(link, clock);
    MeterWorker worker(exchange);
    std::vector<QString> order;
    // Holds the first job open, so the checks below see a background job that is certainly running
    // and not one already finished.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Set on the worker's thread and polled on this one, hence atomic. The order vector needs no
    // lock because only jobs write it and it is read after waitIdle.
    std::atomic<bool> inside{false};
    worker.submitBackground("cell", [&, gate] {
        inside = true;
        gate.wait();
        order.push_back("cell");
    });
    worker.start();
    // Without this wait the checks could run before the worker has taken the job, and would say
    // nothing about a running one.
    while (!inside.load())
        std::this_thread::yield();
    EXPECT_FALSE(worker.busy());
    EXPECT_FALSE(worker.operatorJobQueued());
    // An operator's job makes the worker busy from the moment it is queued, even while a
    // background job still holds the thread.
    worker.submit("measure", [&] { order.push_back("measure"); });
    EXPECT_TRUE(worker.busy());
    EXPECT_TRUE(worker.operatorJobQueued());
    worker.submitBackground("next cell", [&] { order.push_back("next cell"); });
    // Must come before waitIdle, which would otherwise wait forever for the job at the gate.
    release.set_value();
    worker.waitIdle();
    EXPECT_FALSE(worker.busy());
    EXPECT_EQ(order, (std::vector<QString>{"cell", "measure", "next cell"}));
}

TEST(Worker, EveryJobEndReachesItsReceiverOnceAfterTheJobsOwnSteps)
{
    VirtualClock clock;
    sim::SimBackend backend(clock);
    LineSettings line;
    UsbLink link(backend, line); // never opened: a command finds no meter
    CommandExchange exchange(link, clock);
    MeterWorker worker(exchange);
    struct Case {
        const char *name;
        std::function<void()> job;
        JobEnd::How how;
        QString reason;
    };
    // How a job leaves decides its end. A plain return is Done, and a standard exception is Failed
    // with its text as the reason. DeviceLost is LinkLost with its report text, and so is a
    // command on a link that is not open. JobCancelled is Cancelled and carries no reason.
    const std::vector<Case> cases{
        {"done", [] {}, JobEnd::How::Done, {}},
        {"failed", [] { throw std::runtime_error("File write error."); }, JobEnd::How::Failed, "File write error."},
        {"lost", [] { throw DeviceLost("FT_IO_ERROR in FT_Read", ft::IoError); }, JobEnd::How::LinkLost,
         "FT_IO_ERROR in FT_Read"},
        {"not connected", [&] { exchange.SendCommand(true, "W", {}, {}, 100); }, JobEnd::How::LinkLost,
         "the meter is not connected"},
        {"cancelled", [] { throw JobCancelled(); }, JobEnd::How::Cancelled, {}},
    };
    QObject receiver;
    std::vector<QString> heard;
    std::vector<JobEnd> ends;
    // With the receiver as context the slot runs in the receiver's thread, which is this one, so
    // the worker never touches the unlocked vector from here.
    QObject::connect(&worker, &MeterWorker::jobEnded, &receiver,
                     [&](const QString &job, const JobEnd &) { heard.push_back("ended " + job); });
    for (const Case &c : cases) {
        worker.submit(
            c.name,
            [&, c] {
                // A job that throws leaves here and posts no step, which is why "done" is the only
                // job with a "step" entry below.
                c.job();
                // Queued to the receiver the way a job posts its results. The end must arrive
                // behind it, or a receiver would see the job over before its last result.
                QMetaObject::invokeMethod(&receiver, [&heard, c] { heard.push_back(QString("step ") + c.name); },
                                          Qt::QueuedConnection);
            },
            &receiver, [&, c](const JobEnd &end) {
                heard.push_back(QString("end ") + c.name);
                ends.push_back(end);
            });
    }
    // A receiver gone before the end hears nothing, and nothing breaks.
    auto *gone = new QObject;
    bool goneHeard = false;
    worker.submit("gone", [] {}, gone, [&](const JobEnd &) { goneHeard = true; });
    // Deleted before the worker starts, so the receiver is certain to be gone when the job ends.
    // The job still runs, and jobEnded still tells of it as "ended gone".
    delete gone;
    worker.start();
    worker.waitIdle();
    // The steps and signals wait in this thread's event queue until it is processed. This has to
    // follow waitIdle, or events of jobs still running would be missed.
    QCoreApplication::processEvents();
    // Stops the test on a mismatch, since the loop indexes both vectors by the same number.
    ASSERT_EQ(ends.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(ends[i].how, cases[i].how);
        EXPECT_EQ(ends[i].reason, cases[i].reason);
    }
    // For each job its own steps come first, then its end callback, then the general signal, and
    // no job's entries mix with those of the next.
    EXPECT_EQ(heard, (std::vector<QString>{"step done", "end done", "ended done", "end failed", "ended failed",
                                           "end lost", "ended lost", "end not connected", "ended not connected",
                                           "end cancelled", "ended cancelled", "ended gone"}));
    EXPECT_FALSE(goneHeard);
}

TEST(Discovery, TheMeterIsTakenWithoutAskingOnlyWhenItIsTheOnlyOneOrNamed)
{
    using Outcome = MeterChoice::Outcome;
    const ListedDevice relay{0, RelayControllerDescription, "/dev/ttyUSB0", "RL000001"};
    const ListedDevice meterA{1, "USB <-> TDR meter", "/dev/ttyUSB1", "FT5XK2QA"};
    const ListedDevice meterB{2, "USB <-> TDR meter", "/dev/ttyUSB2", ""};
    const ListedDevice windowsMeter{3, "USB <-> TDR meter", "\\\\.\\COM3", ""};
    struct Case {
        const char *name;
        QList<ListedDevice> listed;
        QString named;
        Outcome outcome;
        // Position in the list passed in, not ListedDevice::index: meterB alone gives 0 although
        // its index is 2. It is -1 when none is taken.
        int taken;
    };
    // A name, when given, decides alone: if nothing matches, even a sole other meter is not taken.
    // It must equal the whole serial number, the whole port, or the port's part after the last
    // separator. Without a name the relay controller is left out of the count, and exactly one
    // meter must remain.
    const Case cases[] = {
        {"nothing listed", {}, {}, Outcome::NoMeter, -1},
        {"the relay controller only", {relay}, {}, Outcome::NoMeter, -1},
        {"meter beside the relay controller", {relay, meterA}, {}, Outcome::Taken, 1},
        {"one meter", {meterB}, {}, Outcome::Taken, 0},
        {"two meters", {meterA, relay, meterB}, {}, Outcome::SeveralMeters, -1},
        {"named by serial number", {meterA, relay, meterB}, "FT5XK2QA", Outcome::Taken, 0},
        {"named by port", {meterA, relay, meterB}, "/dev/ttyUSB2", Outcome::Taken, 2},
        {"named by the port's last part", {meterA, meterB}, "ttyUSB2", Outcome::Taken, 1},
        {"a Windows port by its name", {meterA, windowsMeter}, "COM3", Outcome::Taken, 1},
        {"named but not listed", {meterA, meterB}, "FT9ZZZZZ", Outcome::NamedNotListed, -1},
        {"named, the only meter is another", {relay, meterA}, "/dev/ttyUSB9", Outcome::NamedNotListed, -1},
        {"a part of a serial number names nothing", {meterA, meterB}, "FT5XK2", Outcome::NamedNotListed, -1},
    };
    for (const Case &c : cases) {
        const MeterChoice choice = chooseMeter(c.listed, c.named);
        EXPECT_EQ(choice.outcome, c.outcome) << c.name;
        EXPECT_EQ(choice.taken, c.taken) << c.name;
    }
    // These are list positions too: the relay controller at 1 is left out, and the gap stays.
    EXPECT_EQ(chooseMeter({meterA, relay, meterB}, {}).meters, (QList<int>{0, 2}));
}

TEST(Discovery, ANamedDeviceIsOpenedByWhatNamesItNotByItsDescription)
{
    VirtualClock clock;
    sim::SimBackend backend(clock);
    // Three meters of one description, each with its own modules.
    const QList<QByteArray> modules = {"T00001F1", "H0000002", "G00001F3"};
    for (int i = 0; i < 3; ++i) {
        auto m = std::make_shared<sim::SimMeter>(clock);
        m->setSerialNumber(i == 2 ? "" : "FT00000" + QByteArray::number(i));
        // All three share one description, so the module record read back is what proves which
        // meter was opened.
        m->setModules({modules[i]});
        backend.addDevice(m);
    }
    LineSettings line;
    UsbLink link(backend, line);
    CommandExchange exchange(link, clock);
    const QList<ListedDevice> listed = enumerateDevices(link);
    ASSERT_EQ(listed.size(), 3);
    // Starts with a device that is not first in the list: opening simply the first of that
    // description would pass for 0 but fail for 1.
    for (int i : {1, 2, 0}) {
        const DeviceIdentity identity = identityOf(listed[i]);
        EXPECT_FALSE(identity.byDescriptionOnly()) << i;
        const ConnectResult r = openDevice(exchange, line, identity);
        ASSERT_TRUE(r.opened) << i;
        EXPECT_EQ(r.records, QList<QString>{QString::fromLatin1(modules[i])}) << i;
        EXPECT_EQ(r.description, "USB <-> TDR meter");
        link.CloseDevice();
    }
    // The third has no serial number: its port names it.
    EXPECT_EQ(identityOf(listed[2]).port, "simulated USB 3");
    // A device that is not there is not replaced by another of its description.
    QStringList reports;
    link.setReporter([&](const QString &t) { reports << t; });
    // The identity is description, serial number, port. The description matches three attached
    // meters, yet the unknown serial number must make the open fail.
    EXPECT_FALSE(openDevice(exchange, line, {"USB <-> TDR meter", "FT0000099", {}}).opened);
    EXPECT_FALSE(openDevice(exchange, line, {"USB <-> TDR meter", {}, "simulated USB 7"}).opened);
    // One report for each failed open, naming the way it was looked for; a second attempt by
    // description would have to show up as an opened device or another report.
    EXPECT_EQ(reports, (QStringList{"Open_USB_Device_By_Serial_Number - Device Not Found....",
                                    "Open_USB_Device_By_Port - Device Not Found...."}));
}

TEST(Discovery, AListingWithoutAnswerIsAskedAgainWhileTheMeterWakes)
{
    struct Case {
        const char *name;
        sim::ReplyFault fault;
        int times; // replies to "B" faulted (-1: all)
        // With 0 the listing is asked once and not repeated.
        int listingForMs;
        int listings;    // "B" frames sent
        bool modulesRead;
    };
    // With two silent replies the third "B" is answered, so three frames are sent and the modules
    // are read. With a listing time of 0 the same fault ends after one frame and no records.
    const Case cases[] = {
        {"wakes at the third", sim::ReplyFault::Silence, 2, ListingAfterReopenMs, 3, true},
        {"asked once", sim::ReplyFault::Silence, 2, 0, 1, false},
        {"never wakes", sim::ReplyFault::Silence, -1, ListingAfterReopenMs, 6, false},
        // An answer, even a broken one, comes from a meter that is awake: not asked again.
        {"broken answer", sim::ReplyFault::Truncate, 1, ListingAfterReopenMs, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new clock and backend for each case, so fault counts, recorded frames and elapsed time
        // do not carry over.
        VirtualClock clock;
        sim::SimBackend backend(clock);
        auto m = std::make_shared<sim::SimMeter>(clock);
        m->setSerialNumber("FT000001");
        m->setModules({"T00001F1"});
        backend.addDevice(m);
        backend.setRecording(true);
        backend.setReplyFault("FT000001", c.fault, c.times, 4, "B");
        LineSettings line;
        UsbLink link(backend, line);
        CommandExchange exchange(link, clock);
        const int64_t start = clock.nowMs();
        const ConnectResult r = openDevice(exchange, line, {"USB <-> TDR meter", "FT000001", {}}, c.listingForMs);
        // A meter that never answers the listing still counts as opened; it just has no records.
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.records, c.modulesRead ? QList<QString>{"T00001F1"} : QList<QString>{});
        std::vector<int64_t> sent;
        for (const auto &w : backend.wire())
            sent.push_back(w.atMs);
        // Compares every recorded frame, so opening may send nothing besides the listings. It also
        // guards the use of sent.back() below.
        ASSERT_EQ(sent.size(), size_t(c.listings));
        // A lower bound only: waits above 400 ms are spent in whole 10 ms passes, so one of 501 ms
        // lasts 510.
        for (size_t i = 1; i < sent.size(); ++i)
            EXPECT_GE(sent[i] - sent[i - 1], 501) << i; // each after the wait of the one before
        if (c.listings > 1 && !c.modulesRead) {
            // Given up once the time is over, not before.
            EXPECT_GE(clock.nowMs() - start, ListingAfterReopenMs);
            // The last listing must start inside the allowed time, though its own wait may run
            // past the end of it.
            EXPECT_LT(sent.back() - start, ListingAfterReopenMs);
        }
    }
}
