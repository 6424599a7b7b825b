// Reflectogram replies in both forms: the handheld meter's 2052 raw bytes and the multiplexed
// meter's 4104 hex digits, then the chart points and the waveform store lines of what decoded.
// Input: one byte for the form (0 handheld, 1 multiplexed, 2 hex-encoded bytes, else the
// bytes as given to both decoders), then the reply; the first three forms cut or pad the
// reply to the length of their form, so short inputs reach the whole decoder.
#include "fuzz_backend.h"

#include "measurement/reflectogram.h"

using namespace pliv;
using namespace pliv::measurement;

namespace {

void checkDrawn(const Reflectogram &r)
{
    const ReflectPlot plot = plotReflectogram(r, Qt::red);
    PLIV_FUZZ_CHECK(plot.line.size() == SampleCount);
    // A marker is drawn exactly when its sample exists, and stands on that sample.
    for (const auto &[raw, points] : {std::pair{r.m1, &plot.marker1}, std::pair{r.m2, &plot.marker2}}) {
        const int k = markerIndex(raw);
        PLIV_FUZZ_CHECK(points->size() == (k < SampleCount ? 1 : 0));
        if (!points->isEmpty())
            PLIV_FUZZ_CHECK(points->at(0).x == k && points->at(0).y == r.v[k]);
    }
    PLIV_FUZZ_CHECK(storeLines(r).size() == StoreLineCount);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t form = data[0];
    QByteArray reply(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (form) {
    case 0: reply = fuzz::shapeReply(reply, fuzz::ReplyShape::HandheldGraph); break;
    case 1: reply = fuzz::shapeReply(reply, fuzz::ReplyShape::MultiplexedLength); break;
    case 2: reply = fuzz::shapeReply(reply, fuzz::ReplyShape::HexGraph); break;
    default: break;
    }

    const std::optional<Reflectogram> handheld = decodeHandheld(reply);
    PLIV_FUZZ_CHECK(handheld.has_value() == (reply.size() == ReplyBytes));
    if (handheld)
        checkDrawn(*handheld);

    Reflectogram multiplexed;
    const HexDecode result = decodeMultiplexed(reply, multiplexed);
    if (result == HexDecode::Ok) {
        checkDrawn(multiplexed);
        // Both forms carry the same bytes: the hex digits decoded give the handheld reply.
        const std::optional<Reflectogram> same = decodeHandheld(QByteArray::fromHex(reply));
        PLIV_FUZZ_CHECK(same && same->v == multiplexed.v && same->m1 == multiplexed.m1 && same->m2 == multiplexed.m2);
    } else {
        PLIV_FUZZ_CHECK((result == HexDecode::WrongLength) == (reply.size() != ReplyHexChars));
    }
    return 0;
}
