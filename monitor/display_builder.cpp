/*
 * Turns one cycle's readings into the model the pages draw from. Build decides first whether there
 * is a battery to show, since the alarm inputs repeat that answer, then adds the firmware, the
 * pages the layout shows and the finished status page. Nothing is kept between calls.
 */
#include "monitor/display_builder.h"

#include <utility>

#include "monitor/display_texts.h"

namespace korvel {

AlarmInputs DisplayBuilder::AlarmInputsOf(const BatterySnapshot& s) {
    AlarmInputs in;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        in.full[i] = s.full[i];
        in.capacityLow[i] = s.capacityLow[i];
        in.over60[i] = s.over60[i];
        in.present[i] = s.present[i];
        in.charging[i] = s.charging[i];
        in.voltageLow[i] = s.voltageLow[i];
        in.voltageHigh[i] = s.voltageHigh[i];
        in.over45[i] = s.over45[i];
        in.voltageClass[i] = s.voltageClass[i];
        in.capacity[i] = s.values[i].capacity;
    }
    in.dcInput = s.dcInput;
    return in;
}

DisplayModel DisplayBuilder::Build(const Readings& in, StatusPageModel status) {
    const BatterySnapshot& s = in.snapshot;
    DisplayModel model;
    // One pack with a chemistry other than "None" is enough, but a closed port counts as no
    // battery whatever the snapshot still holds.
    model.noBattery =
        !(in.portOpen && (s.values[0].chemistry != "None" || s.values[1].chemistry != "None"));
    model.alarmInputs = AlarmInputsOf(s);
    // These are set after AlarmInputsOf, whose returned struct would otherwise overwrite them.
    model.alarmInputs.noBattery = model.noBattery;
    model.alarmInputs.answering = in.answering;
    model.alarmInputs.reported = true;
    model.alarmInputs.readings = EventReadings::Of(s, in.answering && !model.noBattery);
    if (in.firmwareRead) {
        model.firmware = DisplayTexts::Firmware(s.values[0].firmwareVersion);
    }
    if (in.layout.Shows(TabKind::kBatteryA)) {
        model.pageA = DisplayTexts::BatteryPage(s, 0, in.temperatureRead[0]);
    }
    if (in.layout.Shows(TabKind::kBatteryB)) {
        model.pageB = DisplayTexts::BatteryPage(s, 1, in.temperatureRead[1]);
    }
    model.status = std::move(status);
    return model;
}

}  // namespace korvel
