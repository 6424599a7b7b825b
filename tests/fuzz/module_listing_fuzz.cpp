// The device list and the module listing: descriptions from the driver, then the "B" reply
// read as 8-byte module records, and what choosing each listed module means.
#include "fuzz_backend.h"

#include "link/device_discovery.h"

#include <exception>

using namespace pliv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Rig rig(data, size);
    const uint8_t index = rig.input.control().ConsumeIntegral<uint8_t>();
    rig.backend.arm();
    try {
        const QList<ListedDevice> devices = enumerateDevices(rig.link);
        PLIV_FUZZ_CHECK(devices.size() <= 255);
        for (const ListedDevice &d : devices)
            PLIV_FUZZ_CHECK(d.description.size() <= 49);

        const ConnectResult r = openSelectedDevice(rig.exchange, rig.line, index);
        PLIV_FUZZ_CHECK(r.records.isEmpty() || (r.opened && r.listingBytes % 8 == 0));
        for (const QString &record : r.records) {
            PLIV_FUZZ_CHECK(record.size() <= 8);
            const std::optional<uint8_t> address = moduleAddress(record);
            const int kind = moduleDeviceKind(record, 0);
            const int page = modulePage(record);
            PLIV_FUZZ_CHECK(kind >= 0 && kind <= 2);
            PLIV_FUZZ_CHECK(page == 0 || page == 2 || page == 3 || page == 4);
            // A handheld meter always answers at 254.
            PLIV_FUZZ_CHECK(kind != 1 || (address && *address == 254));
        }
    } catch (const std::exception &) {
        // What the link thread does with a job that threw: it reports it and goes on.
    }
    return 0;
}
