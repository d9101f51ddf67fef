/*
 * Ties the sections of the window to the colour service. User changes go through worker_ as
 * blocking calls, and their answers return on the main loop, where all window state is read and
 * written. profile_ and applied_ hold what the panel is believed to show and change after a
 * successful apply or when the local state is loaded, so a failed change can be taken back from
 * them. A store is posted only after its apply has succeeded. A regular poll notices the service
 * coming and going, and reloads the local state when it returns.
 */
#include "settings_window.h"

#include <glibmm/main.h>
#include <glibmm/spawn.h>

#include <gdk/gdk.h>
#include <gdkmm/frameclock.h>
#include <glibmm/miscutils.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "calibration_record.h"
#include "firmware_copy.h"

namespace vexa::settings {

namespace {

constexpr unsigned kPollMs = 1000;

// Follows the link to the running executable, so files beside it are found whatever the working
// directory. If the link cannot be read, the path and so the result are empty.
std::string ownFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

std::string panelText(const PanelIdentity& panel) {
    if (!panel.found) {
        return "Panel: no internal panel found";
    }
    // The EDID name comes first with the PNP id in brackets, as in "Panel: NAME (ID), in MODEL".
    // Without a name the id stands alone, and without an id the brackets are left out.
    std::string text = "Panel: " + (panel.edidName.empty() ? panel.pnpId : panel.edidName);
    if (!panel.edidName.empty() && !panel.pnpId.empty()) {
        text += " (" + panel.pnpId + ")";
    }
    return text + ", in " + panel.model;
}

// A tool's output as one sentence: its lines without the "vexacolor: " prefix.
std::string toolSentence(const std::string& output) {
    std::string text;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line without a newline ends with the text; start then passes the size and the
        // loop stops. The output "vexacolor: a\n\nb" becomes "a b".
        end = end == std::string::npos ? output.size() : end;
        std::string line = output.substr(start, end - start);
        if (line.rfind("vexacolor: ", 0) == 0) {
            // 11 is the length of "vexacolor: ", its space included.
            line.erase(0, 11);
        }
        if (!line.empty()) {
            text += (text.empty() ? "" : " ") + line;
        }
        start = end + 1;
    }
    return text;
}

// After the frame clock's first paint: "ready" on the descriptor, once.
void announceOnce(GdkFrameClock* clock, gpointer fd) {
    // Disconnects first, because the descriptor is closed below and its number must not be written
    // to at a later paint.
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(announceOnce), fd);
    const char line[] = "ready\n";
    // The size less one leaves out the terminating zero, so 6 bytes are written.
    [[maybe_unused]] const auto written = ::write(GPOINTER_TO_INT(fd), line, sizeof line - 1);
    ::close(GPOINTER_TO_INT(fd));
}

}  // namespace

SettingsWindow::SettingsWindow()
    : content_(Gtk::Orientation::VERTICAL, 12),
      picturesTitle_("Correction"),
      pictures_(Gtk::Orientation::HORIZONTAL, 12),
      curvesColumn_(Gtk::Orientation::VERTICAL, 4),
      gamutColumn_(Gtk::Orientation::VERTICAL, 4),
      curvesCaption_("Tone curves: red, green, blue"),
      gamutCaption_("CIE 1931 xy: panel (grey), target (orange, dashed), white point"),
      live_([this](const VisualParameters& values) {
          // The captures are evaluated here on the main loop, so the worker thread gets copies and
          // never reads the window's members. The values also travel with the answer, which tells
          // onVisualApplied() what was sent.
          worker_.post(
              [profile = visualProfile(), mode = modeCode(), values] {
                  return adjustVisualMode(profile, mode, values);
              },
              [this, values](const CallOutcome& outcome) { onVisualApplied(values, outcome); });
      }),
      accuracyRequests_([this](const AccuracyQuery& query) {
          // The query returns with its answer, so the summary names the mode that was asked about
          // even if another is chosen meanwhile.
          worker_.post([query] { return askAccuracyReport(query); },
                       [this, query](const CallOutcome& outcome) { onAccuracy(query, outcome); });
      }) {
    set_title("Display Colour");
    set_default_size(440, 760);
    set_size_request(360, 400);

    content_.set_margin(12);
    picturesTitle_.set_xalign(0.0f);
    picturesTitle_.add_css_class("heading");
    pictures_.set_homogeneous(true);
    for (auto [column, picture, caption] : {std::tuple<Gtk::Box*, Gtk::Widget*, Gtk::Label*>{
                                                &curvesColumn_, &curves_, &curvesCaption_},
                                            {&gamutColumn_, &gamut_, &gamutCaption_}}) {
        caption->set_wrap(true);
        caption->set_justify(Gtk::Justification::CENTER);
        caption->add_css_class("caption");
        column->append(*picture);
        column->append(*caption);
        pictures_.append(*column);
    }
    content_.append(banner_);
    content_.append(modes_);
    content_.append(accuracy_);
    content_.append(visual_);
    content_.append(picturesTitle_);
    content_.append(pictures_);
    // With no horizontal scrolling the content has to fit the width, which is why the captions
    // wrap; height that is missing is scrolled.
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_child(content_);
    set_child(scroller_);

    modes_.signalChosen().connect(sigc::mem_fun(*this, &SettingsWindow::chooseMode));
    visual_.signalMoved().connect(sigc::mem_fun(*this, &SettingsWindow::moveSliders));
    visual_.signalSettled().connect(sigc::mem_fun(*this, &SettingsWindow::storeSliders));
    visual_.signalReset().connect(sigc::mem_fun(*this, &SettingsWindow::resetSliders));
    accuracy_.signalOpen().connect(sigc::mem_fun(*this, &SettingsWindow::openFullReport));

    // There is no frame clock before the window is realized, so an answer that arrives earlier is
    // announced from here.
    signal_map().connect(sigc::mem_fun(*this, &SettingsWindow::announceFilledFrame));
    loadLocalState();
    // The controls stay off until the first poll has shown that the service answers.
    setControlsEnabled(false);
    // The service's state first: the backend's child program may take longer.
    pollService();
    queryBackend();
    // A slot of the window itself, so the timer ends with the window.
    Glib::signal_timeout().connect(sigc::mem_fun(*this, &SettingsWindow::onPollTimer), kPollMs);
}

bool SettingsWindow::onPollTimer() {
    pollService();
    // Returning true keeps the timer running.
    return true;
}

void SettingsWindow::loadLocalState() {
    // The order matters: the record is looked up for the panel, and the settings for the panel's
    // model.
    panel_ = probePanel();
    record_ = readPanelRecord(panel_);
    stored_ = readStoredSettings(ownFolder() + "/TintoSvcConfiguration.ini", panel_.model);
    // Falls back from the stored current mode to the default profile's mode, then to the first
    // known mode, so profile_ is always usable for the pictures.
    const auto current = stored_.currentMode();
    profile_ = current ? current->profile
                       : modeOfProfile(stored_.defaultProfile).value_or(colorModes()[0]).profile;
    // Empty means that no visual adjustment is in force, which is not the same as neutral values
    // being applied.
    applied_ = stored_.visualModeActive() ? std::optional(stored_.visual) : std::nullopt;

    banner_.showPanel(panelText(panel_));
    showRecordState();
    modes_.showModes(record_.supportedModes, stored_.defaultProfile);
    // Without a stored current mode no button is pressed, although profile_ holds a fallback.
    modes_.select(current ? std::optional(profile_) : std::nullopt);
    visual_.showValues(applied_.value_or(VisualParameters{}));
    updatePictures();
}

void SettingsWindow::showRecordState() {
    const auto& check = record_.check;
    std::string text;
    bool problem = true;
    if (check.calibration == vexhue::RecordState::Usable) {
        text = "Calibration record: in order.";
        problem = false;
    } else {
        text = "Calibration record " + check.calibrationPath + " is " +
               describeRecordState(check.calibration) + ". ";
        text += record_.fromGolden ? "The model's golden record is used instead."
                                   : "No golden record either: the panel shows its native "
                                     "response and no colour mode can be applied.";
    }
    banner_.showRecord(text, problem);
    // A record that fails its check for other reasons is still read, since its bytes are wanted
    // for the firmware comparison. If the file is missing or unreadable, the comparison gets an
    // empty buffer.
    const bool fileReadable = check.calibration != vexhue::RecordState::Missing &&
                              check.calibration != vexhue::RecordState::Unreadable;
    std::vector<std::uint8_t> file;
    if (fileReadable) {
        if (auto bytes = vexhue::readCalibrationFile(check.calibrationPath)) {
            file = std::move(*bytes);
        }
    }
    banner_.showFirmware(readFirmwareCopy(file).sentence);
}

void SettingsWindow::queryBackend() {
    // `vexacolor backend` beside this program says which backend drives the
    // panel and why the desktop's is not the one in use.
    worker_.post(
        [] {
            // Only the message is used: the callback shows it as it is, whether it holds the
            // tool's output or the reason the tool could not be started.
            CallOutcome outcome;
            std::string out, err;
            int status = 0;
            try {
                Glib::spawn_sync("",
                                 std::vector<std::string>{ownFolder() + "/vexacolor", "backend"},
                                 Glib::SpawnFlags::DEFAULT, {}, &out, &err, &status);
                // Both streams are joined, so a complaint from the tool is shown in the same
                // sentence.
                outcome.message = toolSentence(out + err);
            } catch (const Glib::Error& e) {
                outcome.message = "cannot be determined (" + std::string(e.what()) + ")";
            }
            return outcome;
        },
        [this](const CallOutcome& outcome) {
            banner_.showBackend("Colour backend: " + outcome.message);
        });
}

void SettingsWindow::pollService() {
    // The worker runs one call at a time, so without this check the polls would pile up behind a
    // slow call, one each second.
    if (polling_) {
        return;
    }
    polling_ = true;
    worker_.post(askVersion, [this](const CallOutcome& outcome) {
        polling_ = false;
        onServiceState(outcome);
    });
}

void SettingsWindow::onServiceState(const CallOutcome& outcome) {
    stateKnown_ = true;
    // Called before the widgets are updated, but painting waits until this handler has returned,
    // so the announced frame already shows the new state.
    announceFilledFrame();
    const bool running = outcome.replied();
    // Only a service that keeps running is passed over. Each failed poll goes on, so the message
    // follows a change from not running to refusing.
    if (running == serviceRunning_ && running) {
        return;
    }
    const bool recovered = running && !serviceRunning_;
    serviceRunning_ = running;
    if (running) {
        banner_.showService(true, " (version " + outcome.version + ")");
        if (recovered) {
            // What the service applies now: the store may have changed meanwhile.
            banner_.showError("");
            loadLocalState();
        }
    } else {
        if (outcome.state == CallState::NotRunning) {
            banner_.showService(false, ".");
        } else {
            banner_.showServiceRefusing();
        }
        banner_.showError(outcome.message);
        // Slider values still waiting are given up rather than sent to a service that does not
        // answer.
        live_.dropWaiting();
    }
    // Follows loadLocalState(), which may have replaced record_. A running service is not enough:
    // without a usable record no mode can be applied.
    setControlsEnabled(running && record_.usable());
    refreshAccuracy();
}

// With VEXA_SETTINGS_READY_FD set, writes one line to that descriptor once
// the first frame that shows the service's state has been painted, so that
// tools (the benchmark) can tell when the window is ready for use.
void SettingsWindow::announceFilledFrame() {
    const char* fd = std::getenv("VEXA_SETTINGS_READY_FD");
    auto clock = get_frame_clock();
    // Called at mapping and at every service answer; it goes on once, when the descriptor is
    // named, the state is known and a clock exists.
    if (announced_ || fd == nullptr || !stateKnown_ || !clock) {
        return;  // the window's first map tries again
    }
    announced_ = true;
    g_signal_connect(clock->gobj(), "after-paint", G_CALLBACK(announceOnce),
                     GINT_TO_POINTER(std::atoi(fd)));
    // Asks for a frame even if nothing else changed, as otherwise the paint signal might not come.
    queue_draw();
}

void SettingsWindow::setControlsEnabled(bool enabled) {
    modes_.setEnabled(enabled);
    visual_.setEnabled(enabled);
    accuracy_.setOpenEnabled(enabled);
}

std::uint16_t SettingsWindow::modeCode() const {
    // A profile that is not in the table counts as the first mode, so there is always a code to
    // send.
    return modeOfProfile(profile_).value_or(colorModes()[0]).code;
}

void SettingsWindow::chooseMode(std::uint32_t profile) {
    // The click has already pressed the new button, so a refused choice has to press the current
    // one again.
    if (modeInFlight_ || !live_.idle()) {
        modes_.select(profile_);  // one change at a time
        return;
    }
    modeInFlight_ = true;
    const auto mode = modeOfProfile(profile);
    // Two ways to change the mode: with no visual values in force the profile is set alone,
    // otherwise the values are sent again with it.
    if (!applied_) {
        worker_.post([profile] { return setColorProfile(profile); },
                     [this, profile](const CallOutcome& o) { onModeApplied(profile, o); });
        return;
    }
    // The user's visual-mode values stay, now with the new mode.
    const VisualParameters values = *applied_;
    // profile_ still names the old mode until the answer arrives, so the new profile and code are
    // passed explicitly instead of through modeCode().
    worker_.post([profile, code = mode->code,
                  values] { return adjustVisualMode(kVisualModeFlag | profile, code, values); },
                 [this, profile](const CallOutcome& o) { onModeApplied(profile, o); });
}

void SettingsWindow::onModeApplied(std::uint32_t profile, const CallOutcome& outcome) {
    modeInFlight_ = false;
    if (!outcome.replied() || applyFailed(outcome.reply)) {
        banner_.showError(outcome.replied() ? describeFailedApply(outcome.reply) : outcome.message);
        // profile_ has not changed yet, so this goes back to the mode in force before the click.
        modes_.select(profile_);
        if (!outcome.replied()) {
            // No reply may mean that the service has gone; asking now updates the window without
            // waiting for the timer.
            pollService();
        }
        return;
    }
    banner_.showError("");
    // Set before storeApplied() and updatePictures(), since both take the mode from it.
    profile_ = profile;
    if (applied_) {
        storeApplied();
    } else if (!stored_.currentProfileStored) {
        // The service keeps the choice only where CurrentProfile exists.
        postStore([profile] { return storeCurrentProfile(profile); });
    }
    updatePictures();
}

void SettingsWindow::moveSliders(const VisualParameters& values) {
    // The pictures are computed from the sliders' own values, so they follow the hand without
    // waiting for the service.
    updatePictures();
    if (serviceRunning_) {
        live_.request(values);
    }
}

void SettingsWindow::onVisualApplied(const VisualParameters& sent, const CallOutcome& outcome) {
    if (!outcome.replied() || applyFailed(outcome.reply)) {
        banner_.showError(outcome.replied() ? describeFailedApply(outcome.reply) : outcome.message);
        // Waiting values and the pending store go before finished() is called, so nothing more is
        // sent or stored from the failed move. The sliders then return to the last applied values.
        live_.dropWaiting();
        toStore_.reset();
        live_.finished();
        restoreApplied();
        if (!outcome.replied()) {
            pollService();
        }
        return;
    }
    banner_.showError("");
    // Must be set before storeWhenIdle(), which compares it with the values to store.
    applied_ = sent;
    live_.finished();
    storeWhenIdle();
}

void SettingsWindow::storeSliders(const VisualParameters& values) {
    // The release may come while an apply is still in flight. If A is being applied, B waits and
    // the sliders settle at B, the answer for A stores nothing; the answer for B then matches and
    // is stored once.
    toStore_ = values;
    storeWhenIdle();
}

void SettingsWindow::storeWhenIdle() {
    // Stored once the panel has the final values, never before.
    if (!toStore_ || !live_.idle() || !applied_ || !(*applied_ == *toStore_)) {
        return;
    }
    // Cleared first, so one settling of the sliders leads to one store.
    toStore_.reset();
    storeApplied();
}

void SettingsWindow::resetSliders() {
    visual_.showValues(VisualParameters{});
    // With this empty, onModeApplied() treats the answer as a plain profile change and does not
    // store visual values.
    applied_.reset();
    toStore_.reset();
    live_.dropWaiting();
    updatePictures();
    // Blocks chooseMode() until the answer, as a mode change would.
    modeInFlight_ = true;
    const std::uint32_t profile = profile_;
    worker_.post([profile] { return setColorProfile(profile); },
                 [this, profile](const CallOutcome& o) { onModeApplied(profile, o); });
}

void SettingsWindow::storeApplied() {
    // applied_ must hold values here, which both callers check. They are copied now, so later
    // slider moves do not alter what is stored.
    postStore([profile = visualProfile(), mode = modeCode(), values = *applied_] {
        return storeVisualMode(profile, mode, values);
    });
}

void SettingsWindow::postStore(ServiceWorker::Call store) {
    // After the apply on the same worker, so the store follows the panel.
    worker_.post(std::move(store), [this](const CallOutcome& outcome) { onStored(outcome); });
}

void SettingsWindow::onStored(const CallOutcome& outcome) {
    if (outcome.replied() && outcome.reply == 0) {
        // Set after either kind of store; from then on a plain mode change posts no store of its
        // own.
        stored_.currentProfileStored = true;
        return;
    }
    banner_.showError(outcome.replied() ? describeFailedStore(outcome.reply) : outcome.message);
    if (!outcome.replied()) {
        pollService();
    }
}

void SettingsWindow::restoreApplied() {
    // With nothing applied the sliders go back to the default values.
    visual_.showValues(applied_.value_or(VisualParameters{}));
    modes_.select(profile_);
    updatePictures();
}

std::optional<VisualParameters> SettingsWindow::shownVisual() const {
    const VisualParameters& shown = visual_.values();
    // Gives nothing only if no visual values are applied and the sliders are neutral. Neutral
    // sliders still count while an adjustment is in force, and so do sliders moved before the
    // first apply.
    return applied_.has_value() || !shown.neutral() ? std::optional(shown) : std::nullopt;
}

void SettingsWindow::updatePictures() {
    // Comes before the record check, so the accuracy line is refreshed even when there is nothing
    // to draw.
    refreshAccuracy();
    if (!record_.usable()) {
        curves_.show(std::nullopt);
        gamut_.show(std::nullopt, std::nullopt);
        return;
    }
    const std::optional<VisualParameters> values = shownVisual();
    curves_.show(correctionCurves(record_.bytes, modeCode(), values));
    // Of the visual values only the temperature goes into the target gamut; the curves above take
    // all of them.
    gamut_.show(
        nativeGamut(record_.bytes),
        targetGamut(modeCode(), values ? std::optional(values->temperature) : std::nullopt));
}

void SettingsWindow::refreshAccuracy() {
    if (!serviceRunning_) {
        // A query still waiting is dropped, and onAccuracy() ignores the answer to one already
        // sent, so this text stays.
        accuracyRequests_.dropWaiting();
        accuracy_.showSummary("Accuracy: not known while the colour service is not running.");
        return;
    }
    // At most one report in flight; the latest mode and values are asked next.
    accuracyRequests_.request({modeCode(), shownVisual()});
}

void SettingsWindow::onAccuracy(const AccuracyQuery& query, const CallOutcome& outcome) {
    // Must come first: only then does idle() tell whether a newer query has followed.
    accuracyRequests_.finished();
    if (!accuracyRequests_.idle() || !serviceRunning_) {
        return;  // a newer report is on its way, or the service went away
    }
    const auto mode = modeOfCode(query.mode).value_or(colorModes()[0]);
    accuracy_.showSummary(outcome.replied() ? describeAccuracy(mode, outcome.reply, outcome.report)
                                            : "Accuracy: " + outcome.message);
}

void SettingsWindow::openFullReport() {
    // Drawn by vexacolor beside this program into the user's runtime folder
    // (GLib falls back to the cache folder), then handed to the desktop.
    const AccuracyQuery query{modeCode(), shownVisual()};
    const std::string file = Glib::build_filename(
        Glib::get_user_runtime_dir(), "vexa-color-accuracy-" + std::to_string(query.mode) + ".svg");
    worker_.post(
        [query, file] {
            CallOutcome outcome;
            std::string out, err;
            int status = 0;
            try {
                // Waits for the tool on the worker thread, so the window stays responsive, but
                // polls and applies queue behind the report.
                Glib::spawn_sync("", fullReportCommand(ownFolder() + "/vexacolor", query, file),
                                 Glib::SpawnFlags::DEFAULT, {}, &out, &err, &status);
                // verify's 4 is a report made whose correction misses the thresholds.
                const bool made = g_spawn_check_wait_status(status, nullptr) ||
                                  (WIFEXITED(status) && WEXITSTATUS(status) == 4);
                // Exit codes 0 and 4 both go on to open the file. A tool ended by a signal has no
                // exit code, hence the WIFEXITED test before the code is read.
                if (!made) {
                    outcome.message = "The full report could not be made: " + toolSentence(err);
                    return outcome;
                }
                // Found through PATH, unlike vexacolor, which is named by its full path. The call
                // returns once the program has started and does not wait for a viewer.
                Glib::spawn_async("", std::vector<std::string>{"gio", "open", file},
                                  Glib::SpawnFlags::SEARCH_PATH);
                // No service reply is involved: the state only tells the callback below that there
                // is no error to show.
                outcome.state = CallState::Replied;
            } catch (const Glib::Error& e) {
                outcome.message = "The full report could not be opened: " + std::string(e.what());
            }
            return outcome;
        },
        [this](const CallOutcome& outcome) {
            if (!outcome.replied()) {
                banner_.showError(outcome.message);
            }
        });
}

}  // namespace vexa::settings
