// The program's composition as "--simulate" builds it.
#include "link/device_discovery.h"
#include "sim/sim_meter.h"
#include "sim/sim_relay.h"
#include "shell/app_context.h"

#include <future>
#include <gtest/gtest.h>

using namespace pliv;

TEST(DemoMode, TheSimulatedDevicesKeepNoRecordOfWhatTheyWereSent)
{
    // The demo mode runs for days: the frames written, the device calls made and the doses
    // that are over must not pile up in memory.
    auto clock = std::make_shared<VirtualClock>();
    std::unique_ptr<AppContext> ctx = AppContext::simulated(clock);
    auto *meterBackend = dynamic_cast<sim::SimBackend *>(&ctx->meterBackend());
    auto *relayBackend = dynamic_cast<sim::SimBackend *>(&ctx->relayBackend());
    ASSERT_TRUE(meterBackend && relayBackend);
    auto relay = std::dynamic_pointer_cast<sim::SimRelay>(
        relayBackend->device(QString::fromLatin1(sim::SimRelay::defaultDescription())));
    ASSERT_TRUE(relay);

    // The meter answers over the meter link...
    ASSERT_EQ(ctx->MeterLink.Open_USB_Device_By_Device_Description(sim::SimMeter::defaultDescription()), ft::Ok);
    configureLine(ctx->MeterLink, ctx->line);
    ctx->exchange.DeviceAddress = 0xF1;
    for (int i = 0; i < 3; ++i) {
        ctx->exchange.SendCommand(true, "W", {}, {}, 100);
        EXPECT_EQ(ctx->exchange.readWaitingText(), QByteArray("v2.13"));
    }
    // ... and the relay controller takes two manual doses, the first over before the second.
    auto dose = [&] {
        std::promise<QString> sent;
        ctx->relayThread->manual(3, 1, 50, 60, [&](const irrigation::RelayThread::ManualOutcome &o) { sent.set_value(o.error); });
        return sent.get_future().get();
    };
    EXPECT_EQ(dose(), QString());
    clock->sleepFor(60000); // 50 ml at 60 ml/min take 50 s
    EXPECT_EQ(dose(), QString());

    EXPECT_TRUE(meterBackend->wire().empty());
    EXPECT_TRUE(meterBackend->calls().empty());
    EXPECT_TRUE(relayBackend->wire().empty());
    EXPECT_TRUE(relayBackend->calls().empty());
    EXPECT_EQ(relay->doses().size(), 1) << "a dose that is over is still kept";
}
