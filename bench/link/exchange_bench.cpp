// Real-clock timing of meter exchanges against the simulated meter: the elapsed time of a
// sequence divided by the sum of the protocol waits it makes. Target: at most 1.02.
#include "link/command_exchange.h"
#include "link/device_discovery.h"
#include "sim/sim_meter.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>

using namespace pliv;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SystemClock clock;
    sim::SimBackend backend(clock);
    backend.addDevice(std::make_shared<sim::SimMeter>(clock));
    LineSettings line;
    UsbLink link(backend, line);
    CommandExchange ex(link, clock);
    if (link.Open_USB_Device_By_Device_Description(sim::SimMeter::defaultDescription()) != ft::Ok) {
        std::fprintf(stderr, "cannot open the simulated meter\n");
        return 1;
    }
    configureLine(link, line);

    struct Step {
        const char *cmd;
        const char *arg;
        int wait;   // the exchange's own wait
        int then;   // a further wait with progress
        bool read;
    };
    // Module listing, selection and one full measurement of channel 3 on the multiplexed module.
    const Step steps[] = {
        {"B", "", 501, 0, true},   {"W", "", 100, 0, true},    {"RH", "", 100, 0, true},
        {"MM", "3", 0, 1000, false}, {"RM", "3", 100, 0, true}, {"RG", "3", 1200, 0, true},
        {"MS", "3", 0, 1200, false}, {"RS", "3", 100, 0, true}, {"MT", "3", 0, 3000, false},
        {"RT", "3", 100, 0, true},
    };
    // The protocol's own length of each wait: waits above 400 ms run in passes of 10 ms.
    auto protocolMs = [](int ms) { return ms <= 0 ? 0 : ms <= 400 ? ms : (ms / 10 + 1) * 10; };

    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
    if (rounds < 1) {
        std::fprintf(stderr, "exchange_bench: not measured: the number of rounds must be 1 or more, not \"%s\"\n", argv[1]);
        return 1;
    }
    int64_t waits = 0;
    int unanswered = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const Step &s : steps) {
            ex.DeviceAddress = std::string_view(s.cmd) == "B" ? 0 : 0xF1;
            ex.SendCommand(true, s.cmd, s.arg, {}, s.wait);
            waits += protocolMs(s.wait);
            if (s.then) {
                ex.waitThenClearProgress(s.then);
                waits += protocolMs(s.then);
            }
            if (s.read && ex.readWaitingText().isEmpty())
                ++unanswered;
        }
    }
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Without the replies the time is that of the waits alone, not of the exchanges.
    if (unanswered > 0) {
        std::fprintf(stderr, "exchange_bench: not measured: %d reads found no reply\n", unanswered);
        return 1;
    }
    std::printf("exchange sequence: %d rounds, %.1f ms elapsed, %lld ms of protocol waits, ratio %.4f (target <= 1.02)\n",
                rounds, elapsed, static_cast<long long>(waits), elapsed / double(waits));
    return 0;
}
