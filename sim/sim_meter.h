// The simulated TDR meter: a model of the instrument behind the USB bridge, not a script.
// It holds modules (handheld, GPRS logger, multiplexed meter by default), each with its
// eight probe channels, its channel configuration, the calibration steps done per channel
// and, except on the handheld, a 1-Wire sensor bus. It answers a frame only when the frame
// is well formed and addressed to one of its modules (or is one of the two unaddressed
// memory commands); anything else gets no answer.
//
// Time comes from the Clock it is given; noise from a seeded generator, so a test that
// repeats a sequence gets the same replies.
#pragma once

#include "sim/sim_backend.h"

#include <QList>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>

namespace pliv::sim {

// What the probe of a channel sits in. Soil has the channel's own permittivity; air and
// water have their own (about 1 and about 80, the latter following the water temperature).
enum class ProbeMedium { Soil, Air, Water };

// One device on a module's 1-Wire bus.
struct OneWireSensor {
    QByteArray romId;     // 16 upper-case hex digits: family, 6-byte serial, CRC-8
    int channel = 0;      // the channel whose "MO"/"MP" selects it (1..8), 0 none
    double value = 20.0;  // temperature in degC (family 0x28), or pressure in mbar relative to air (0x55)
    // Pressure sensors: the raw reading is offset + (value + 1000) * gain * 10 / 625, and
    // the sensor reports (raw - offset) * 625 / (gain * 10) - 1000 with the coefficients
    // held in its registers 4C (gain) and 4D (offset), which start as these.
    int64_t gain = 12393;
    int64_t offset = 8208459;
};

// How the next 1-Wire search ends.
enum class SearchFault {
    None,
    Error,    // "0000000000000000" after the given number of sensors
    EmptyBus, // the bus answers as if nothing were attached
};

class SimMeter final : public SimDevice {
public:
    static constexpr uint8_t HandheldAddress = 0xFE;
    static constexpr int Channels = 8;

    explicit SimMeter(Clock &clock);

    static QByteArray defaultDescription() { return QByteArrayLiteral("USB <-> TDR meter"); }
    QByteArray description() const override;
    void setDescription(const QByteArray &d);
    QByteArray serialNumber() const override;
    void setSerialNumber(const QByteArray &serial);

    // Module records, answered to "B" at address 0 in this order, joined as given. Each
    // record makes a module with fresh state: "H" records answer at 254, the others at the
    // address written by characters 7 and 8 (a record without one answers only "B").
    void setModules(const QList<QByteArray> &records);
    QList<QByteArray> modules() const;
    void setFirmware(const QByteArray &text);

    // Noise of the readings. The same seed gives the same replies to the same commands.
    void setSeed(uint32_t seed);
    // Time the meter takes before a reply starts, after the command frame has arrived.
    void setProcessingMs(int ms);
    // Soil that slowly wets and dries: the permittivity of every soil probe swings by up to
    // `amplitude` around its own value over `periodMs`, each channel in its own phase, on the
    // meter's clock. Off (0) unless set; the demo mode sets it so that trends move.
    void setDrift(double amplitude, int64_t periodMs);

    std::vector<Reply> receive(const QByteArray &bytes, int64_t nowMs) override;

    // ---- The probes (per module address and channel 1..8; false when there is no such).
    bool setPermittivity(uint8_t address, int channel, double permittivity);
    bool setMedium(uint8_t address, int channel, ProbeMedium medium);
    bool setCableLength(uint8_t address, int channel, double metres);
    bool setSalinity(uint8_t address, int channel, double siemensPerMetre);
    bool setTemperature(uint8_t address, int channel, double degC);
    // An assistant at the probes, for the demo: for each calibration step ("CA", "CW") of any
    // channel the probe is held in the medium the step calibrates against, then put back where
    // it was. The first step's medium has the permittivity the meter expects of it (air for the
    // standard calibration), the second's is water at the water temperature, or the high
    // permittivity of a non-standard calibration. Off unless set: then a step measures the
    // medium the probe is in (setMedium), and a wrong one fails the step.
    void setCalibrationAssistant(bool on);

    // ---- Channel configuration byte (bit n-1 set: channel n has a type b probe).
    bool setChannelConfig(uint8_t address, uint8_t config);
    std::optional<uint8_t> channelConfig(uint8_t address) const;

    // ---- Calibration state of a channel, as the meter keeps it.
    struct CalibrationState {
        bool lengthDone = false;
        bool airStepDone = false, airStepGood = false;
        bool waterStepDone = false, waterStepGood = false;
        double epsLow = 1.0;  // target of the first step
        double epsHigh = 0.0; // target of the second step; 0: water at the water temperature
        int applied = 0;      // calibrations completed with "CC"
    };
    std::optional<CalibrationState> calibration(uint8_t address, int channel) const;
    // Water temperature in tenths of a kelvin, as last given by a parameter block.
    std::optional<int> waterTemperatureTenthsK(uint8_t address) const;

    // ---- 1-Wire bus (not on the handheld).
    // A RomId with a valid CRC-8: family byte, then the 48-bit serial high byte first.
    static QByteArray makeRomId(uint8_t family, uint64_t serial);
    bool setSensors(uint8_t address, const QList<OneWireSensor> &sensors);
    QList<OneWireSensor> sensors(uint8_t address) const;
    bool setSensorValue(uint8_t address, const QByteArray &romId, double value);
    // Registers 4C (gain) and 4D (offset) of a pressure sensor.
    std::optional<std::pair<int64_t, int64_t>> sensorRegisters(uint8_t address, const QByteArray &romId) const;
    // The calibration chamber around a module's pressure set (its first eight pressure
    // sensors): while it holds a pressure (mbar relative to air) the set's "1A" conversion
    // reads that instead of each sensor's own value; none: the sensors read their own.
    bool setPressureChamber(uint8_t address, std::optional<double> mbar);
    // An assistant at the chamber: after each read-out of the set ("1D") at air the chamber
    // is pumped down to `vacuumMbar`, after each at vacuum it is let up to air again. The
    // chamber starts at air.
    bool setChamberPumping(uint8_t address, double vacuumMbar);

    // ---- Memory banks 1..3, read with "HRS" / "HRB".
    static constexpr int MemoryBanks = 3;
    void setMemoryBank(int bank, const QByteArray &text);
    QByteArray memoryBank(int bank) const;

    // ---- Faults for tests. times < 0: every time until cleared.
    // The next verdict of "VL", "VA", "VW" or "CC", or the next reading of "RM", "RN", "RS",
    // "RL" or "RT" (any channel, any module), is `reply` (an error reply such as "E2").
    void failVerdict(const QByteArray &command, const QByteArray &reply = "E9", int times = 1);
    // The search of the module's bus ends as given (until cleared).
    void setSearchFault(uint8_t address, SearchFault fault, int afterSensors = 0);
    // The next reflectogram replies are cut or padded to `replyBytes` bytes on the wire.
    void failReflectogramLength(int replyBytes, int times = 1);
    // The next reflectogram replies carry a 'G' at character `index` (a non-hex digit in
    // the multiplexed meter's hex form).
    void failReflectogramHex(int index = 0, int times = 1);
    // The next replies to exactly this command text (any module) are `reply` instead of the
    // meter's own: a reply of the wrong length or with damaged characters.
    void replaceReply(const QByteArray &command, const QByteArray &reply, int times = 1);
    void clearFaults();

private:
    struct Measurement {
        double permittivity = 1; // as the meter computed it from its markers
        double head = 0, end = 0; // reflection positions in samples
        double salinity = 0;      // of the medium, for the damping of the trace
        bool typeB = false;
    };
    struct Channel {
        double permittivity = 15;
        ProbeMedium medium = ProbeMedium::Soil;
        double cableLength = 1.5;
        double salinity = 0.03;
        double temperature = 20;
        std::optional<Measurement> moisture;
        std::optional<double> salinityRead;
        int salinityRaw = 0;
        std::optional<double> temperatureRead;
        CalibrationState calibration;
    };
    struct Sensor {
        OneWireSensor sensor;
        int64_t gainReg = 0, offsetReg = 0;
    };
    struct Module {
        QByteArray record;
        char kind = 0;
        std::optional<uint8_t> address;
        std::array<Channel, Channels> channels;
        int lastChannel = 1;
        uint8_t config = 0;
        int waterTenthsK = 2932;
        bool hasBus = false;
        QList<Sensor> bus;
        int searchCursor = 0;
        int selected = -1;
        SearchFault searchFault = SearchFault::None;
        int searchFaultAfter = 0;
        std::optional<std::array<uint32_t, 8>> pressureSet; // last "1A" conversion
        std::optional<double> chamber;                      // pressure around the set
        std::optional<double> pumpTo;                       // the assistant's vacuum
    };
    struct Fault {
        QByteArray reply;
        int times = 0;
    };

    Module makeModule(const QByteArray &record, int index) const;
    Module *module(uint8_t address);
    const Module *module(uint8_t address) const;
    Channel *channel(uint8_t address, int ch);

    // Replies; an empty optional means no answer.
    std::optional<QByteArray> answer(Module &m, const QByteArray &cmd);
    std::optional<QByteArray> answerUnaddressed(const QByteArray &cmd);
    std::optional<QByteArray> answerOneWire(Module &m, const QByteArray &cmd);
    std::optional<QByteArray> verdict(const QByteArray &command, const QByteArray &normal);

    double mediumPermittivity(const Module &m, const Channel &c) const;
    Measurement measureProbe(Module &m, int ch);
    Measurement measureProbeIn(Module &m, int ch, double permittivity, double salinity);
    Measurement measureCalibrationStep(Module &m, int ch, bool firstStep);
    void measureSalinity(Module &m, int ch);
    void measureTemperature(Module &m, int ch);
    QByteArray reflectogram(Module &m, int ch);
    QByteArray sensorReading(const Sensor &s);
    uint32_t pressureRaw(const Sensor &s);
    void appendMemoryRecord(const Module &m, const QDateTime &when);

    double gauss(double sigma);
    double uniform();

    Clock &clock_;
    mutable std::mutex mutex_;
    QByteArray description_ = defaultDescription();
    QByteArray serialNumber_;
    QByteArray firmware_ = "v2.13";
    QList<Module> modules_;
    std::array<QByteArray, MemoryBanks> banks_;
    uint32_t seed_ = 20260101;
    std::mt19937 rng_{seed_};
    int processingMs_ = 3;
    double driftAmplitude_ = 0;
    bool calibrationAssistant_ = false;
    int64_t driftPeriodMs_ = 1;
    std::map<QByteArray, Fault> verdictFaults_;
    std::map<QByteArray, Fault> replyFaults_;
    int graphLength_ = -1, graphLengthTimes_ = 0;
    int graphHexAt_ = -1, graphHexTimes_ = 0;
};

} // namespace pliv::sim
