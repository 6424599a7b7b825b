// The 1-Wire search of a multiplexed meter: "1W" with the all-ones block, then "1S" until
// the search ends, each reply fed to the search; then which sensor each list entry selects.
#include "fuzz_backend.h"

#include "channels/one_wire.h"

#include <exception>

using namespace pliv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Rig rig(data, size);
    rig.openLink();
    channels::OneWireSearch search;
    try {
        rig.exchange.SendCommand(true, "1WFFFFFFFFFFFFFFFF", {}, {}, 200);
        int replies = 0;
        bool more = true;
        while (more) {
            rig.exchange.SendCommand(true, "1S", {}, {}, 130);
            more = search.feed(rig.exchange.readWaitingText());
            // The search must end by itself, whatever the meter answers.
            PLIV_FUZZ_CHECK(++replies <= channels::OneWireSearch::MaxReplies);
        }
    } catch (const std::exception &) {
        // What the link thread does with a job that threw: it reports it and goes on.
    }

    const channels::SensorLists &lists = search.lists();
    PLIV_FUZZ_CHECK(lists.temperatureSensorIds.size() + lists.pressureSensorIds.size() <=
                    channels::OneWireSearch::MaxSensors);
    PLIV_FUZZ_CHECK(lists.temperatureSensorList.size() == lists.temperatureSensorIds.size() + 1 &&
                    lists.pressureSensorList.size() == lists.pressureSensorIds.size() + 1);
    // Every sensor the search listed can be chosen, and selects its own id; "None" and
    // indices off the list select nothing.
    for (const auto &[entries, ids] : {std::pair{lists.temperatureSensorList, lists.temperatureSensorIds},
                                       std::pair{lists.pressureSensorList, lists.pressureSensorIds}}) {
        for (int k = -1; k <= entries.size(); ++k) {
            const std::optional<QString> id = channels::selectedSensor(entries, k, ids);
            if (k >= 1 && k < entries.size())
                PLIV_FUZZ_CHECK(id && *id == ids.at(k - 1));
            else
                PLIV_FUZZ_CHECK(!id);
        }
    }
    return 0;
}
