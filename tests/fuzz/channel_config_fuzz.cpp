// The channel configuration read: "RH" and its reply turned into the 8-character string,
// then the probe type of each channel and the "SP" command that would save it again.
#include "fuzz_backend.h"

#include "channels/channel_config.h"
#include "measurement/measurement_sequence.h"

#include <exception>

using namespace pliv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Rig rig(data, size);
    rig.openLink();
    try {
        const QByteArray reply = measurement::readChannelConfigReply(rig.exchange);
        const std::optional<QString> config = channels::parseChannelConfigReply(reply);
        if (!config)
            return 0;
        PLIV_FUZZ_CHECK(config->size() == 8);
        for (QChar c : *config)
            PLIV_FUZZ_CHECK(c == QLatin1Char('0') || c == QLatin1Char('1'));
        // Saving what was read sends the same byte back, in upper case.
        const QByteArray command = channels::channelConfigCommand(*config);
        PLIV_FUZZ_CHECK(command == "SP" + reply.left(2).toUpper() + "00");
        for (int channel = 0; channel <= 9; ++channel) {
            const bool typeB = channels::channelIsTypeB(*config, channel);
            PLIV_FUZZ_CHECK(!typeB || (channel >= 1 && channel <= 8));
        }
    } catch (const std::exception &) {
        // What the link thread does with a job that threw: it reports it and goes on.
    }
    return 0;
}
