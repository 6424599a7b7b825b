/*
 * Runs one measurement as a fixed exchange of commands and waits: the channel configuration first,
 * then each requested quantity is started, waited for and read back. Replies go to the sink as
 * they come, so what was already delivered stands if a later step fails. The link's replies carry
 * no tag here, so every read has to follow its own command directly.
 */
#include "measurement/measurement_sequence.h"

#include "channels/channel_config.h"

namespace pliv::measurement {

namespace {

// A read step: send, show the bytes waiting, read them as text.
QString readStep(CommandExchange &ex, MeasurementSink &sink, const QByteArray &command, const QByteArray &ch, int waitMs)
{
    ex.SendCommand(true, command, ch, {}, waitMs);
    sink.queueBytes(ex.link().RxQueueCount);
    return QString::fromLatin1(ex.readWaitingText());
}

// A reply still coming in after its wait gets this long for bytes beyond its length to show.
constexpr int LateTailMs = 10;

} // namespace

std::optional<Reflectogram> readReflectogram(CommandExchange &ex, int kind)
{
    const uint32_t expected = kind == 1 ? ReplyBytes : ReplyHexChars;
    // What was waiting at the end of the wait: all of a reply that came in time.
    const bool cameLate = ex.link().RxQueueCount < expected;
    QByteArray reply = ex.readReplyOfLength(expected);
    // A short reply needs no look for surplus bytes, since its length alone makes the decoder
    // refuse it.
    if (uint32_t(reply.size()) == expected) {
        if (cameLate)
            ex.pause(LateTailMs);
        // Surplus bytes are joined on so that the length gives them away: 2052 expected and 3 more
        // make 2055, which decodeHandheld refuses.
        uint32_t more = 0;
        ex.link().QueuedBytes(more);
        if (more > 0)
            reply += ex.readBytes(more);
    }
    if (kind == 1)
        return decodeHandheld(reply);
    Reflectogram r;
    if (decodeMultiplexed(reply, r) != HexDecode::Ok)
        return std::nullopt;
    return r;
}

QByteArray readChannelConfigReply(CommandExchange &ex, MeasurementSink *sink)
{
    ex.SendCommand(true, "RH", {}, {}, 100);
    if (sink)
        sink->queueBytes(ex.link().RxQueueCount);
    return ex.readWaitingText();
}

void runMeasurement(CommandExchange &ex, const MeasurementRequest &req, MeasurementSink &sink)
{
    if (req.kind != 1 && req.kind != 2)
        return;
    const bool handheld = req.kind == 1;
    const QByteArray config = readChannelConfigReply(ex, &sink);
    // The sink gets the raw reply before it is parsed, so an unreadable one is handed over too.
    sink.channelConfigReply(req.kind, config);
    if (!channels::parseChannelConfigReply(config))
        return; // the configuration could not be read: the operator is told, nothing is measured

    const QByteArray ch = QByteArray::number(req.channel);
    const int readWait = handheld ? 200 : 100;
    Clock &clock = ex.clock();

    if (req.moisture) {
        // Sent with no wait of its own; the wait that follows stands between starting the
        // measurement and asking for its value.
        ex.SendCommand(true, "MM", ch, {}, 0);
        ex.waitThenClearProgress(handheld ? 1200 : 1000);
        const QString v = readStep(ex, sink, req.permittivity ? "RN" : "RM", ch, readWait);
        sink.reading(MoistureRow, v, clock.timestamp());
        // readReflectogram must come straight after this wait, because it judges a late reply by
        // the queue count it finds on entry.
        ex.SendCommand(true, "RG", ch, {}, 1200);
        if (const std::optional<Reflectogram> r = readReflectogram(ex, req.kind))
            sink.reflectogram(*r);
        else
            sink.graphError();
    }
    if (req.salinity) {
        ex.SendCommand(true, "MS", ch, {}, 0);
        ex.waitThenClearProgress(handheld ? 1300 : 1200);
        const QString v = readStep(ex, sink, "RS", ch, readWait);
        // With the space in front, an empty reply reaches the sink as " ".
        sink.reading(SalinityRow, QStringLiteral(" ") + v, clock.timestamp());
    }
    if (req.temperature) {
        ex.SendCommand(true, "MT", ch, {}, 0);
        ex.waitThenClearProgress(3000);
        const QString v = readStep(ex, sink, "RT", ch, readWait);
        sink.reading(TemperatureRow, v, clock.timestamp());
    }
    // A handheld request skips the 1-Wire sensors even when it names them.
    if (!handheld) {
        if (req.temperatureSensor) {
            // "1M" carries the sensor's id and "1R" carries none, so the pair must stay together
            // and in this order; "1M" and "1P" below work the same way.
            ex.SendCommand(true, "1M", req.temperatureSensor->toLatin1(), {}, 1000);
            ex.SendCommand(true, "1R", {}, {}, 1000);
            sink.wireReading(WireTemperatureRow, QString::fromLatin1(ex.readWaitingText()), clock.timestamp());
        }
        if (req.pressureSensor) {
            ex.SendCommand(true, "1M", req.pressureSensor->toLatin1(), {}, 1000);
            ex.SendCommand(true, "1P", {}, {}, 1000);
            sink.wireReading(WirePressureRow, QString::fromLatin1(ex.readWaitingText()), clock.timestamp());
        }
    }
}

} // namespace pliv::measurement
