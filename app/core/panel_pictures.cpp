/*
 * Gathers the facts and curves for the panel's pictures. probePanel identifies the panel from its
 * EDID, readPanelRecord uses that identity to pick a record, and the record's bytes then feed
 * correctionCurves and nativeGamut; targetGamut needs only a mode and a white. Those three catch
 * exceptions from the colour engine and return nothing, so a caller has one kind of failure to
 * handle.
 */
#include "panel_pictures.h"

#include <exception>

#include "calibration_record.h"
#include "color_transform.h"
#include "display/drm_connectors.h"
#include "machine/machine_model.h"
#include "mode_correction.h"

namespace vexa::settings {

namespace {

// The monitor name descriptor (tag 0xFC) of the base block.
std::string edidMonitorName(const std::vector<std::uint8_t>& edid) {
    // The base block has four 18-byte descriptors, at 54, 72, 90 and 108. A detailed timing starts
    // with a pixel clock that is not zero, so two zero bytes mark the other kind, whose tag is in
    // byte 3. The text takes up to 13 bytes from byte 5, ends at a newline and may be padded with
    // blanks.
    for (std::size_t d = 54; d + 18 <= 126 && d + 18 <= edid.size(); d += 18) {
        if (edid[d] == 0 && edid[d + 1] == 0 && edid[d + 3] == 0xFC) {
            std::string name;
            for (std::size_t i = d + 5; i < d + 18 && edid[i] != '\n'; ++i) {
                name.push_back(static_cast<char>(edid[i]));
            }
            while (!name.empty() && name.back() == ' ') {
                name.pop_back();
            }
            return name;
        }
    }
    return "";
}

std::vector<std::uint8_t> readUsable(const std::string& path) {
    auto bytes = vexhue::readCalibrationFile(path);
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

}  // namespace

PanelIdentity probePanel() {
    PanelIdentity panel;
    // Set before the panel is looked for, so the model is known even when no panel is found.
    panel.model = machine::readMachineModel().value_or("0");
    const auto internal = display::findInternalPanel();
    // Bytes 16 and 17 are read below, so a shorter EDID counts as no panel and week and year stay
    // 0.
    if (!internal || internal->edid.size() < 18) {
        return panel;
    }
    panel.found = true;
    panel.week = internal->edid[16];
    panel.year = internal->edid[17];
    panel.edidName = edidMonitorName(internal->edid);
    panel.pnpId = display::edidPnpId(internal->edid).value_or("");
    return panel;
}

PanelRecordFacts readPanelRecord(const PanelIdentity& panel) {
    PanelRecordFacts facts;
    facts.check = vexhue::checkRecords(panel.week, panel.year, panel.model);
    // The panel's own record wins, and the golden one is tried only when the check finds the first
    // not usable. If the chosen file then cannot be read, the other is not tried and `bytes` stays
    // empty, so usable() has to be asked before the other facts are relied on.
    if (facts.check.calibration == vexhue::RecordState::Usable) {
        facts.bytes = readUsable(facts.check.calibrationPath);
    } else if (facts.check.golden == vexhue::RecordState::Usable) {
        facts.bytes = readUsable(facts.check.goldenPath);
        facts.fromGolden = true;
    }
    if (facts.usable()) {
        const vexhue::CalibrationRecord record(facts.bytes);
        facts.supportedModes = record.supportedModes();
        facts.tableLength = record.tableLength();
    }
    return facts;
}

std::string describeRecordState(vexhue::RecordState state) {
    switch (state) {
        case vexhue::RecordState::Usable:
            return "in order";
        case vexhue::RecordState::Missing:
            return "missing";
        case vexhue::RecordState::Unreadable:
            return "unreadable or empty";
        case vexhue::RecordState::OtherPanel:
            return "made for another panel (its week and year differ from the panel's EDID)";
        case vexhue::RecordState::BadChecksum:
            return "damaged (its checksum is wrong or it is cut short)";
    }
    return "unknown";
}

std::optional<vexgpu::GammaRamp> correctionCurves(const std::vector<std::uint8_t>& bytes,
                                                  std::uint16_t mode,
                                                  const std::optional<VisualParameters>& visual) {
    try {
        const vexhue::CalibrationRecord record(bytes);
        std::optional<float> fitKelvin;
        std::array<float, 7> engine{};
        if (visual) {
            engine = engineParameters(*visual);
            fitKelvin = engine[6];
        }
        const auto flag = static_cast<std::uint16_t>(visual ? kVisualModeFlag : 0);
        const auto correction = vexhue::modeCorrection(record, mode, fitKelvin, flag);
        if (!correction || correction->graphicsType != 2) {
            return std::nullopt;
        }
        return vexgpu::intelCustomRamp(correction->transform.data(), correction->gamma.data(),
                                       correction->modeWord, visual ? engine.data() : nullptr);
    } catch (const std::exception&) {
        return std::nullopt;  // degenerate measurements: the engine could not fit a matrix
    }
}

std::optional<Chromaticity> chromaticityOf(double X, double Y, double Z) {
    const double sum = X + Y + Z;
    // Written as a negation so that a NaN sum is refused along with zero and negative ones. For X
    // 95.047, Y 100 and Z 108.883 the sum is 303.93, which gives x 0.3127 and y 0.3290.
    if (!(sum > 0.0)) {
        return std::nullopt;
    }
    return Chromaticity{X / sum, Y / sum};
}

std::optional<Gamut> nativeGamut(const std::vector<std::uint8_t>& bytes) {
    try {
        const auto patches = vexhue::CalibrationRecord(bytes).measuredPatches();
        std::array<Chromaticity, 4> xy;
        // The patches lie in one flat row of XYZ triples, so patch 2 is at indices 6 to 8. Patch 0
        // is the white and 1 to 3 are red, green and blue, hence the reordering in the result. One
        // black patch discards the whole gamut.
        for (std::size_t i = 0; i < 4; ++i) {
            const auto c = chromaticityOf(patches[3 * i], patches[3 * i + 1], patches[3 * i + 2]);
            if (!c) {
                return std::nullopt;
            }
            xy[i] = *c;
        }
        return Gamut{xy[1], xy[2], xy[3], xy[0]};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Gamut> targetGamut(std::uint16_t mode, std::optional<std::int32_t> kelvin) {
    try {
        const auto m = vexhue::targetRgbToXyz(mode, static_cast<float>(kelvin.value_or(6500)));
        std::array<Chromaticity, 3> primaries;
        // Each column of the matrix is the XYZ of one primary at full drive. White is all three at
        // once, so its X, Y and Z are the sums of the rows. chromaticityOf divides by the sum, so
        // the scale of the matrix does not matter.
        for (std::uint32_t column = 0; column < 3; ++column) {
            const auto c = chromaticityOf(m(0, column), m(1, column), m(2, column));
            if (!c) {
                return std::nullopt;
            }
            primaries[column] = *c;
        }
        const auto white = chromaticityOf(m(0, 0) + m(0, 1) + m(0, 2), m(1, 0) + m(1, 1) + m(1, 2),
                                          m(2, 0) + m(2, 1) + m(2, 2));
        if (!white) {
            return std::nullopt;
        }
        return Gamut{primaries[0], primaries[1], primaries[2], *white};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vexa::settings
