#!/usr/bin/python3
"""GUI tests of vexa-color-settings: the real window under Xvfb, driven through
its accessibility tree (AT-SPI, pyatspi) and the keyboard (xdotool), with the
real TintoSvc on a private system bus and the simulated panel.

usage: settings_window_gui.py BUILD_DIR ARTIFACT_DIR CASE
Exit 0 passed, 1 failed, 77 skipped (the reason is printed)."""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
SETTINGS_KEY = r"HKLM\SOFTWARE\OEM\Quorvel Palette\ColorProfile"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
PORTAL_SETTINGS = "org.freedesktop.portal.Settings"


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout=10.0, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def read_fd_line(fd, timeout=10.0):
    data = b""
    end = time.monotonic() + timeout
    os.set_blocking(fd, False)
    while time.monotonic() < end and not data.endswith(b"\n"):
        try:
            chunk = os.read(fd, 256)
            if not chunk:
                break
            data += chunk
        except BlockingIOError:
            time.sleep(0.01)
    os.close(fd)
    return data.decode().strip()


class Stack:
    """Xvfb, a session bus, the accessibility bus, the system under test and the window."""

    def __init__(self, build, artifacts):
        self.build = build
        self.artifacts = artifacts
        self.processes = []
        self.tmp = tempfile.mkdtemp(prefix="vexa-gui-")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DBUS_", "DISPLAY", "WAYLAND", "AT_SPI"))}

    def spawn(self, argv, **kwargs):
        p = subprocess.Popen(argv, **kwargs)
        self.processes.append(p)
        return p

    def start_display(self):
        """Xvfb on a free display; tried again when another X server took the number.

        -noreset: without it the server resets when its last client leaves (the
        check below), and a client that connects during the reset is refused.
        """
        for _ in range(3):
            r, w = os.pipe()
            xvfb = self.spawn(["Xvfb", "-displayfd", str(w), "-noreset", "-nolisten", "tcp",
                               "-screen", "0", "1024x1200x24"], pass_fds=[w],
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
            os.close(w)
            display = read_fd_line(r)
            env = dict(self.env, DISPLAY=":" + display)
            if display and xvfb.poll() is None and subprocess.run(
                    ["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0:
                self.env["DISPLAY"] = env["DISPLAY"]
                return
            xvfb.terminate()
            xvfb.wait()
        raise Failure("Xvfb did not start")

    def start_display_and_buses(self):
        self.start_display()
        r, w = os.pipe()
        self.spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={w}"], pass_fds=[w],
                   env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        address = read_fd_line(r)
        check(address, "the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env.update(GDK_BACKEND="x11", GSK_RENDERER="cairo", GSETTINGS_BACKEND="memory",
                        NO_AT_BRIDGE="0", GTK_A11Y="atspi", LANG="C.UTF-8")
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
                   env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owned = wait_until(lambda: b"true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
            env=self.env, capture_output=True).stdout, timeout=10)
        check(owned, "the accessibility bus did not start")
        os.environ.update(self.env)

    def start_system(self):
        self.system = self.spawn([os.path.join(self.build, "tests", "vexa_settings_gui_system")],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                 env=dict(self.env, VEXA_BUILD_DIR=self.build))
        for line in self.system.stdout:
            line = line.strip()
            if line.startswith("root "):
                self.root = line[5:]
            elif line.startswith("programs "):
                self.programs = line[9:]
            elif line == "ready":
                break
            elif line.startswith("failed"):
                raise Failure("the system did not start: " + line)
        else:
            raise Failure("the system did not start")
        self.env["VEXA_ROOT"] = self.root

    def system_command(self, command):
        self.system.stdin.write(command + "\n")
        self.system.stdin.flush()
        line = self.system.stdout.readline().strip()
        check(line == "done " + command, f"system command {command}: {line}")

    def start_desktop_portal(self, color_scheme):
        """A stand-in for the desktop portal's appearance setting (python3-dbusmock)."""
        self.spawn(["/usr/bin/python3", "-m", "dbusmock", "--session", PORTAL, PORTAL_PATH,
                    PORTAL_SETTINGS], env=self.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        import dbus
        bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        check(wait_until(lambda: bus.name_has_owner(PORTAL), timeout=10), "no portal stand-in")
        self.portal = dbus.Interface(bus.get_object(PORTAL, PORTAL_PATH), "org.freedesktop.DBus.Mock")
        self.portal.AddMethod(PORTAL_SETTINGS, "Read", "ss", "v",
                              f"ret = dbus.UInt32({color_scheme}, variant_level=1)")
        self.dbus = dbus

    def change_color_scheme(self, color_scheme):
        self.portal.EmitSignal(PORTAL_SETTINGS, "SettingChanged", "ssv",
                               ["org.freedesktop.appearance", "color-scheme",
                                self.dbus.UInt32(color_scheme, variant_level=1)])

    def window_brightness(self):
        """The mean grey level of the window's screenshot, 0 (black) to 1 (white)."""
        path = os.path.join(self.tmp, "brightness.png")
        ids = subprocess.run(["xdotool", "search", "--name", "Display Colour"], env=self.env,
                             capture_output=True, text=True).stdout.split()
        subprocess.run(["import", "-window", ids[0], path], env=self.env, capture_output=True)
        out = subprocess.run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:mean]",
                              "info:"], capture_output=True, text=True).stdout
        return float(out or "nan")

    def record_desktop_opener(self):
        """A `gio` first on PATH that records what the window asks it to open,
        and a runtime folder of the test's own."""
        folder = os.path.join(self.tmp, "opener")
        os.makedirs(folder)
        self.opened = os.path.join(self.tmp, "opened")
        with open(os.path.join(folder, "gio"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened}"\n')
        os.chmod(os.path.join(folder, "gio"), 0o755)
        self.runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.env.update(PATH=folder + ":" + self.env.get("PATH", "/usr/bin:/bin"),
                        XDG_RUNTIME_DIR=self.runtime)

    def start_window(self):
        self.window = self.spawn([os.path.join(self.programs, "vexa-color-settings")], env=self.env,
                                 stdout=open(os.path.join(self.tmp, "window.out"), "w"),
                                 stderr=subprocess.STDOUT)
        import pyatspi
        self.pyatspi = pyatspi

        def find_app():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == "vexa-color-settings":
                    return app
            return None
        self.app = wait_until(find_app, timeout=15, step=0.1)
        check(self.app is not None, "the window did not appear on the accessibility bus")
        wait_until(lambda: self.find_label("Colour service running"), timeout=10)

    # The accessibility tree.
    def nodes(self, node=None):
        node = node or self.app
        stack = [node]
        while stack:
            n = stack.pop()
            if n is None:
                continue
            yield n
            try:
                stack.extend(n.getChildAtIndex(i) for i in range(n.childCount - 1, -1, -1))
            except Exception:
                pass

    def find(self, role, name=None, prefix=None):
        for n in self.nodes():
            try:
                if n.getRole() != role:
                    continue
                if (name is None or n.name == name) and (prefix is None or n.name.startswith(prefix)):
                    return n
            except Exception:
                continue
        return None

    def find_label(self, text):
        for n in self.nodes():
            try:
                if n.getRole() == self.pyatspi.ROLE_LABEL and text in n.name:
                    return n
            except Exception:
                continue
        return None

    def button(self, prefix):
        node = self.find(self.pyatspi.ROLE_PUSH_BUTTON, prefix=prefix) or \
            self.find(self.pyatspi.ROLE_TOGGLE_BUTTON, prefix=prefix)
        check(node is not None, f"no button {prefix!r}")
        return node

    def slider(self, name):
        node = self.find(self.pyatspi.ROLE_SLIDER, name=name)
        check(node is not None, f"no slider named {name!r}")
        return node

    def focused(self):
        """The control that has the keyboard focus."""
        controls = (self.pyatspi.ROLE_PUSH_BUTTON, self.pyatspi.ROLE_TOGGLE_BUTTON,
                    self.pyatspi.ROLE_SLIDER)
        for n in self.nodes():
            try:
                if n.getRole() in controls and self.has_state(n, self.pyatspi.STATE_FOCUSED):
                    return n
            except Exception:
                continue
        return None

    def has_state(self, node, state):
        return node.getState().contains(state)

    # The system's side.
    def ramp(self):
        try:
            with open(os.path.join(self.root, "run/vexa/display-sim/intel/gamma-ramp.bin"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def setting(self, name):
        out = subprocess.run([os.path.join(self.build, "bin", "vexareg"), "query", SETTINGS_KEY,
                              "/v", name], env=self.env, capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if parts and parts[0].lower() == name.lower():
                return parts[-1]
        return None

    def run_program(self, *argv):
        result = subprocess.run([os.path.join(self.programs, argv[0]), *argv[1:]], env=self.env,
                                capture_output=True, text=True)
        return result

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "30", *keys], env=self.env, check=True)

    def screenshot(self, case):
        os.makedirs(self.artifacts, exist_ok=True)
        ids = subprocess.run(["xdotool", "search", "--name", "Display Colour"], env=self.env,
                             capture_output=True, text=True).stdout.split()
        target = ids[0] if ids else "root"
        path = os.path.join(self.artifacts, case + ".png")
        subprocess.run(["import", "-window", target, path], env=self.env, capture_output=True)
        print(f"screenshot {path}")

    def window_alive(self):
        return self.window.poll() is None

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                if p is getattr(self, "system", None):
                    try:
                        p.stdin.write("quit\n")
                        p.stdin.flush()
                        p.wait(timeout=20)
                        continue
                    except Exception:
                        pass
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


# The cases.

def case_choose_srgb(s):
    before = s.ramp()
    srgb = s.button("sRGB")
    srgb.queryAction().doAction(0)
    check(wait_until(lambda: s.ramp() not in (None, before)), "the panel's ramp did not change")
    wait_until(lambda: s.setting("CurrentProfile") is not None)
    check(s.has_state(srgb, s.pyatspi.STATE_PRESSED) or s.has_state(srgb, s.pyatspi.STATE_CHECKED),
          "the sRGB button is not shown as chosen")
    chosen = s.ramp()
    check(s.setting("CurrentProfile") == "0x2", f"CurrentProfile is {s.setting('CurrentProfile')}")
    # sRGB's own ramp: the engine's sRGB, after another mode in between.
    s.run_program("tintoctl", "set-profile", "1")
    wait_until(lambda: s.ramp() != chosen)
    result = s.run_program("vexacolor", "apply", "srgb")
    check(result.returncode == 0, "vexacolor apply srgb failed: " + result.stdout + result.stderr)
    check(s.ramp() == chosen, "the ramp the window applied is not sRGB's")


def case_brightness_slider(s):
    brightness = s.slider("Brightness")
    value = brightness.queryValue()
    check(abs(value.minimumValue - 0.0) < 1e-6 and abs(value.maximumValue - 1.0) < 1e-6,
          "brightness range is not 0 to 1")
    check(abs(value.currentValue - 0.5) < 1e-6, "brightness does not start neutral")
    before = s.ramp()
    started = time.monotonic()
    value.currentValue = 0.9
    check(wait_until(lambda: s.ramp() not in (None, before), timeout=5, step=0.002),
          "the ramp did not follow the slider")
    print(f"slider to ramp: {(time.monotonic() - started) * 1000:.0f} ms")
    # Quick moves: the last value wins.
    for v in (0.2, 0.35, 0.6, 0.75):
        value.currentValue = v
    check(wait_until(lambda: s.setting("CurrentBrightness") == "0.75", timeout=10),
          f"brightness stored as {s.setting('CurrentBrightness')}")
    final = s.ramp()
    check(s.setting("CurrentProfile") == "0x8001", f"CurrentProfile {s.setting('CurrentProfile')}")
    check(s.setting("PanelColorProfile") == "0x1", "PanelColorProfile not stored")
    # The same values through tintoctl load the same ramp.
    s.run_program("tintoctl", "visual", "--profile", "0x8001", "--support", "1",
                  "--brightness", "0.3")
    wait_until(lambda: s.ramp() != final)
    s.run_program("tintoctl", "visual", "--profile", "0x8001", "--support", "1",
                  "--brightness", "0.75")
    check(s.ramp() == final, "the window's last value is not what the panel ended with")

    # With the pointer: it follows while held, is stored when released.
    ext = brightness.queryComponent().getExtents(s.pyatspi.DESKTOP_COORDS)
    y = ext.y + ext.height // 2
    held = s.ramp()
    subprocess.run(["xdotool", "mousemove", str(ext.x + ext.width // 2), str(y), "mousedown", "1",
                    "mousemove", str(ext.x + ext.width // 4), str(y)], env=s.env, check=True)
    check(wait_until(lambda: s.ramp() != held, timeout=5), "the ramp did not follow the drag")
    time.sleep(1.0)
    check(s.setting("CurrentBrightness") == "0.75", "stored before the pointer let go")
    subprocess.run(["xdotool", "mouseup", "1"], env=s.env, check=True)
    check(wait_until(lambda: s.setting("CurrentBrightness") != "0.75", timeout=5),
          "not stored on release")
    stored = float(s.setting("CurrentBrightness"))
    check(abs(stored - brightness.queryValue().currentValue) < 1e-4,
          "the stored value is not the slider's")


def case_service_stops(s):
    brightness = s.slider("Brightness")
    s.system_command("stop")
    check(wait_until(lambda: s.find_label("Colour service not running"), timeout=5),
          "the banner does not say the service stopped")
    check(s.find_label("systemctl start TintoSvc"), "no command to start the service")
    check(wait_until(lambda: not s.has_state(brightness, s.pyatspi.STATE_SENSITIVE), timeout=3),
          "the sliders stay enabled")
    check(not s.has_state(s.button("sRGB"), s.pyatspi.STATE_SENSITIVE), "modes stay enabled")
    s.screenshot("service_stops-stopped")
    check(s.window_alive(), "the window ended")
    s.system_command("start")
    check(wait_until(lambda: s.find_label("Colour service running"), timeout=5),
          "the window did not notice the service again")
    check(wait_until(lambda: s.has_state(brightness, s.pyatspi.STATE_SENSITIVE), timeout=3),
          "the controls did not come back")
    before = s.ramp()
    s.button("sRGB").queryAction().doAction(0)
    check(wait_until(lambda: s.ramp() not in (None, before)), "no colour applied after recovery")


def case_damaged_record(s):
    label = s.find_label("damaged")
    check(label is not None, "no message about the damaged record")
    check("DisplayColorProfile.bin" in label.name, "the message does not name the file")
    print("message: " + label.name)


def case_failed_apply(s):
    brightness = s.slider("Brightness")
    before = s.ramp()
    brightness.queryValue().currentValue = 0.8
    label = wait_until(lambda: s.find_label("reply -100"), timeout=5)
    check(label is not None, "no message with the service's reply code")
    print("message: " + label.name)
    check(wait_until(lambda: abs(brightness.queryValue().currentValue - 0.5) < 1e-6, timeout=3),
          "the slider does not show what the panel has")
    check(s.ramp() == before, "something was applied")
    time.sleep(1.0)
    check(s.setting("CurrentBrightness") is None, "a failed value was stored")


def case_dark_style(s):
    # The portal stand-in said "prefer dark" before the window started.
    dark = wait_until(lambda: s.window_brightness() < 0.4, timeout=5)
    check(dark, f"the window is not dark (mean grey {s.window_brightness():.2f})")
    s.screenshot("dark_style-dark")
    s.change_color_scheme(0)
    check(wait_until(lambda: s.window_brightness() > 0.6, timeout=5),
          f"the window did not turn light (mean grey {s.window_brightness():.2f})")


def case_narrow_window(s):
    ids = subprocess.run(["xdotool", "search", "--name", "Display Colour"], env=s.env,
                         capture_output=True, text=True).stdout.split()
    subprocess.run(["xdotool", "windowsize", ids[0], "360", "700"], env=s.env, check=True)
    frame = s.find(s.pyatspi.ROLE_FRAME)
    check(wait_until(lambda: frame.queryComponent().getExtents(s.pyatspi.DESKTOP_COORDS).width
                     == 360, timeout=5), "the window does not become 360 px wide")
    window = frame.queryComponent().getExtents(s.pyatspi.DESKTOP_COORDS)
    controls = [n for n in s.nodes() if n.getRole() in (
        s.pyatspi.ROLE_PUSH_BUTTON, s.pyatspi.ROLE_TOGGLE_BUTTON, s.pyatspi.ROLE_SLIDER)]
    check(len(controls) >= 14, f"only {len(controls)} controls")
    # GTK reports positions within the window.
    for control in controls:
        e = control.queryComponent().getExtents(s.pyatspi.WINDOW_COORDS)
        check(e.x >= 0 and e.x + e.width <= window.width and e.width >= 24,
              f"{control.name} does not fit at 360 px: x {e.x}, width {e.width}")
    brightness = s.slider("Brightness")
    before = s.ramp()
    brightness.queryValue().currentValue = 0.3
    check(wait_until(lambda: s.ramp() != before), "the narrow window does not apply")


def tab_presses(s, count=30):
    """Presses Tab `count` times; yields the control focused after each."""
    for _ in range(count):
        s.key("Tab")
        time.sleep(0.05)
        yield s.focused()


def case_keyboard_only(s):
    names = {node.name for node in tab_presses(s) if node is not None}
    wanted = {"Brightness", "Contrast", "Gamma", "Red gain", "Green gain", "Blue gain",
              "White temperature", "Reset", "sRGB"}
    check(wanted <= names, f"not reachable with Tab: {sorted(wanted - names)}")
    check(any(n.startswith("Adobe RGB") for n in names), "Adobe RGB not reachable")

    def tab_to(name):
        seen = []
        for node in tab_presses(s):
            seen.append(node.name if node else None)
            if node and node.name == name:
                return node
        raise Failure(f"cannot reach {name} with Tab; focus went {seen}")

    srgb = tab_to("sRGB")
    before = s.ramp()
    s.key("space")
    check(wait_until(lambda: s.ramp() not in (None, before)), "Space did not choose sRGB")
    check(wait_until(lambda: s.setting("CurrentProfile") == "0x2"), "sRGB not stored")
    check(s.has_state(srgb, s.pyatspi.STATE_PRESSED) or s.has_state(srgb, s.pyatspi.STATE_CHECKED),
          "sRGB not shown as chosen")
    brightness = tab_to("Brightness")
    before = s.ramp()
    s.key("Right", "Right", "Right")
    check(wait_until(lambda: s.ramp() != before), "the arrows did not move the slider")
    check(brightness.queryValue().currentValue > 0.5, "brightness did not rise")
    check(wait_until(lambda: s.setting("CurrentProfile") == "0x8002", timeout=5),
          "the keyboard change was not stored")


def case_accuracy_summary(s):
    def expected(*options):
        result = s.run_program("tintoctl", "accuracy", "--support", "2", *options)
        check(result.returncode == 0, "tintoctl accuracy failed: " + result.stdout + result.stderr)
        report = json.loads(result.stdout.splitlines()[1])
        after = report["deltaE2000"]["after"]
        coverage = report["gamut"]["coverageOfTarget"]["corrected"]["xyPercent"]
        return (f"sRGB after correction: mean ΔE2000 {after['mean']:.2f}, max {after['max']:.2f};"
                f" covers {coverage:.1f} % of the target gamut (CIE 1931 xy)")

    def shown():
        label = s.find_label("after correction") or s.find_label("Accuracy")
        return label.name if label else None

    s.button("sRGB").queryAction().doAction(0)
    srgb = expected()
    check(wait_until(lambda: s.find_label(srgb) is not None),
          f"the summary is not the service's report of sRGB: {shown()!r}, wanted {srgb!r}")
    # The sliders change the report too: a warmer white is another target.
    s.slider("White temperature").queryValue().currentValue = 5000
    warm = expected("--temperature", "5000")
    check(warm != srgb, "the warmer white should change the figures")
    check(wait_until(lambda: s.find_label(warm) is not None),
          f"the summary did not follow the slider: {shown()!r}, wanted {warm!r}")
    # The full report: drawn into the runtime folder and handed to the desktop.
    s.button("Open full report").queryAction().doAction(0)
    svg = os.path.join(s.runtime, "vexa-color-accuracy-2.svg")
    check(wait_until(lambda: os.path.exists(s.opened), timeout=15), "nothing was opened")
    with open(s.opened) as f:
        opened = f.read()
    check(opened == f"open {svg}\n", f"gio was asked {opened!r}")
    with open(svg) as f:
        check("<svg" in f.read(2000), "the full report is not an SVG drawing")


CASES = {
    "choose_srgb": case_choose_srgb,
    "brightness_slider": case_brightness_slider,
    "service_stops": case_service_stops,
    "damaged_record": case_damaged_record,
    "failed_apply": case_failed_apply,
    "keyboard_only": case_keyboard_only,
    "dark_style": case_dark_style,
    "narrow_window": case_narrow_window,
    "accuracy_summary": case_accuracy_summary,
}


def main():
    build, artifacts, case = sys.argv[1:4]
    for tool in ("Xvfb", "dbus-daemon", "dbus-send", "xdotool", "import", "convert"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        skip("at-spi-bus-launcher is not installed (package at-spi2-core)")
    try:
        import pyatspi  # noqa: F401  (only checks that it is there)
    except ImportError:
        skip("pyatspi is not installed (package python3-pyatspi)")
    if not os.path.exists(os.path.join(build, "bin", "vexa-color-settings")):
        skip("vexa-color-settings was not built (gtkmm-4.0 missing)")
    if os.geteuid() != 0:
        skip("the simulated system's private bus and service need root")
    # The accessibility registry daemon is started by the bus, not by us: reap it.
    ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    started = time.monotonic()
    stack = Stack(build, artifacts)
    try:
        stack.start_display_and_buses()
        stack.start_system()
        if case == "damaged_record":
            stack.system_command("damage")
        elif case == "failed_apply":
            stack.system_command("degenerate")
        elif case == "dark_style":
            stack.start_desktop_portal(color_scheme=1)
        elif case == "accuracy_summary":
            stack.record_desktop_opener()
        stack.start_window()
        CASES[case](stack)
        stack.screenshot(case)
        check(stack.window_alive(), "the window ended")
        print(f"PASS {case} in {time.monotonic() - started:.1f} s")
        return 0
    except Failure as failure:
        try:
            stack.screenshot(case + "-failed")
        except Exception:
            pass
        print(f"FAIL {case}: {failure} (after {time.monotonic() - started:.1f} s)")
        out = os.path.join(stack.tmp, "window.out")
        if os.path.exists(out):
            print("window output:\n" + open(out).read())
        return 1
    finally:
        stack.close()


if __name__ == "__main__":
    sys.exit(main())
