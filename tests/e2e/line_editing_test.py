#!/usr/bin/env python3
"""Edits lines on terminals that can show it: on pseudo-terminals (the bytes
the terminal gets, its modes on every way out, a stop and a continue) and in
tmux (the keys a player presses, the screen a player sees). Terminals that
cannot show it, and locales that cannot decode it, keep cooked input. Each
case names its terminal from a description it compiles itself, and sees
only the locales it makes.

    line_editing_test.py --program build/tarvomex
"""

import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import built_program
from built_program import environment_with, read_terminal

PROGRAM = None
WINE = False
EMULATOR = []

THREAT = "Щас как дам по морде!"
TRUCE = "Погоди, не надо драться. Если тебе не нужен слон, так бы сразу и сказал."
LEFT = "\x1b[D"

# The descriptions the cases name: an ANSI terminal that moves its cursor
# and has the keys tmux sends, one that cannot move it back, and a dumb one.
DESCRIPTIONS = r"""
tarvomex-ansi|terminal that edits lines,
	am, xenl, cols#80, lines#24, it#8,
	bel=^G, cr=\r, ht=^I, ind=\n, cud1=\n, cub1=^H, cuf1=\E[C, cuu1=\E[A,
	cub=\E[%p1%dD, cuf=\E[%p1%dC, cuu=\E[%p1%dA, cud=\E[%p1%dB,
	cup=\E[%i%p1%d;%p2%dH, hpa=\E[%i%p1%dG, clear=\E[H\E[J, el=\E[K, ed=\E[J,
	dch1=\E[P, dch=\E[%p1%dP, ich=\E[%p1%d@, smir=\E[4h, rmir=\E[4l,
	kcub1=\E[D, kcuf1=\E[C, kcuu1=\E[A, kcud1=\E[B,
	khome=\E[1~, kend=\E[4~, kdch1=\E[3~, kbs=^?,
tarvomex-forward-only|terminal that cannot move its cursor back,
	am, cols#80, lines#24, bel=^G, cr=\r, ind=\n, cud1=\n, cuf1=\E[C,
dumb|terminal that only writes on,
	am, cols#80, bel=^G, cr=\r, cud1=\n, ind=\n,
"""


def terminal_descriptions(folder):
    """A TERMINFO folder holding DESCRIPTIONS, compiled by tic."""
    if shutil.which("tic") is None:
        raise unittest.SkipTest("needs tic (ncurses-bin) to compile the terminals' descriptions")
    source = os.path.join(folder, "terminals.src")
    with open(source, "w") as out:
        out.write(DESCRIPTIONS)
    compiled = os.path.join(folder, "terminfo")
    subprocess.run(["tic", "-o", compiled, source], check=True, capture_output=True)
    return compiled


def quote_of(shown):
    """Every line the program quotes, in order."""
    return re.findall(r'Все говорят "(.*?)", а ты', shown)


class Terminal:
    """The program on a pseudo-terminal that is its controlling terminal, so
    that the keys that send signals send them."""

    def __init__(self, test, variables, locales=("C.UTF-8",), codec="utf-8"):
        self.codec = codec
        self.master, self.slave = pty.openpty()
        # 80 columns, 24 lines.
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, bytes([24, 0, 80, 0, 0, 0, 0, 0]))
        self.modes_before = termios.tcgetattr(self.slave)
        env = environment_with(dict({"LC_ALL": "C.UTF-8"}, **variables), locales)

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(EMULATOR + [PROGRAM], stdin=self.slave, stdout=self.slave,
                                        stderr=self.slave, env=env, preexec_fn=own_terminal)
        test.addCleanup(self.close)
        self.received = b""

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)

    def read_until(self, ending):
        self.received += read_terminal(self.master, ending.encode(self.codec))
        return self.received.decode(self.codec)

    def type(self, keys):
        os.write(self.master, keys.encode(self.codec))

    def modes(self):
        return termios.tcgetattr(self.slave)

    def editing(self):
        """Whether the line being read is the editor's (the terminal's
        canonical mode is off) rather than the terminal's own."""
        return not self.modes()[3] & termios.ICANON

    def wait_until(self, condition, seconds=30):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("waited for %s after %r" % (condition, self.received))
            time.sleep(0.01)

    def ended(self, seconds=30):
        """The exit status once the program has ended."""
        return self.process.wait(seconds)


class OnPseudoTerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WINE:
            raise unittest.SkipTest("the Windows console edits lines itself")
        cls.folder = tempfile.mkdtemp(prefix="tarvomex-editing-")
        cls.terminfo = terminal_descriptions(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def terminal(self, name="tarvomex-ansi", locales=("C.UTF-8",), codec="utf-8", **variables):
        named = {"TERMINFO": self.terminfo}
        if name is not None:
            named["TERM"] = name
        return Terminal(self, dict(named, **variables), locales, codec)

    def test_cooked_input_where_the_terminal_or_the_locale_cannot_show_an_edited_line(self):
        """The keys reach the line as they are typed, the terminal's own line
        editing in charge; on a terminal that can, the same keys edit."""
        keys = "ёж" + LEFT + LEFT + "ZZ\r"
        utf8 = ("C.UTF-8",), "utf-8", {}
        cases = [
            ("no terminal named", None, utf8),
            ("a dumb terminal", "dumb", utf8),
            ("a terminal with no description", "tarvomex-unknown", utf8),
            ("a terminal that cannot move back", "tarvomex-forward-only", utf8),
            ("a locale that is not there", "tarvomex-ansi", ((), "koi8_r", {"LC_ALL": "ru_RU.KOI8-R"})),
        ]
        for what, name, (locales, codec, variables) in cases:
            with self.subTest(what):
                terminal = self.terminal(name, locales, codec, **variables)
                terminal.read_until("> ")
                self.assertFalse(terminal.editing())
                self.assertEqual(terminal.modes(), terminal.modes_before)
                terminal.type(keys)
                shown = terminal.read_until("\r\n> ")
                self.assertFalse(quote_of(shown)[0].startswith("ZZ"), shown)
        terminal = self.terminal()
        terminal.read_until("> ")
        self.assertTrue(terminal.editing())
        terminal.type(keys)
        self.assertEqual(quote_of(terminal.read_until("\r\n> ")), ["ZZёж"])

    def test_letters_are_edited_whole_in_utf8_and_in_a_single_byte_set(self):
        for locale, codec in (("C.UTF-8", "utf-8"), ("ru_RU.KOI8-R", "koi8_r")):
            with self.subTest(locale):
                terminal = self.terminal(locales=(locale,), codec=codec, LC_ALL=locale)
                terminal.read_until("> ")
                self.assertTrue(terminal.editing())
                terminal.type("ёжз\x7fи" + LEFT + LEFT + "ZZ\r")
                self.assertEqual(quote_of(terminal.read_until("\r\n> ")), ["ёZZжи"])

    def test_no_file_of_the_players_configures_the_editor(self):
        """An editor configuration in the home folder, or named by EDITRC,
        that would make Z clear the line is never read."""
        home = tempfile.mkdtemp(dir=self.folder)
        configuration = os.path.join(home, ".editrc")
        with open(configuration, "w") as out:
            out.write("bind Z em-kill-line\n")
        terminal = self.terminal(HOME=home, EDITRC=configuration)
        terminal.read_until("> ")
        terminal.type("ёж" + LEFT + LEFT + "ZZ\r")
        self.assertEqual(quote_of(terminal.read_until("\r\n> ")), ["ZZёж"])

    def test_prompt_and_typed_line_reach_the_terminal_once(self):
        """What a screen reader reads: the prompt once, the typed letters as
        the terminal's own echo shows them; an edit redraws on the line's
        own row only."""
        terminal = self.terminal()
        before_line = terminal.read_until("> ")
        self.assertEqual(before_line.count("> "), 1)
        terminal.type("привет\r")
        shown = terminal.read_until("\r\n> ")[len(before_line):]
        self.assertTrue(shown.startswith("привет\r\n \r"), repr(shown))
        self.assertEqual(shown.count("> "), 1, repr(shown))
        self.assertEqual(shown.count("привет"), 2, repr(shown))
        before_edit = len(terminal.received.decode())
        terminal.type("ab" + LEFT + "X\r")
        shown = terminal.read_until("\r\n> ")[before_edit:]
        echo, _, reply = shown.partition("\r\n")
        self.assertNotIn("\n", echo)
        self.assertIn('"aXb"', reply)

    def test_ctrl_v_ctrl_z_and_ctrl_d_read_as_on_a_cooked_terminal(self):
        """A quoted 0x1A ends the line's text there; Ctrl+D on an empty line
        is an end of input for that one read only."""
        shown = {}
        for name in ("tarvomex-ansi", "dumb"):
            terminal = self.terminal(name)
            terminal.read_until("> ")
            terminal.type("ab\x16")
            if terminal.editing():
                # The editor takes the next key as it is once it has read
                # the Ctrl+V, as a player's next key comes.
                terminal.wait_until(lambda: not terminal.modes()[3] & termios.ISIG)
            terminal.type("\x1acd\r")
            terminal.read_until("\r\n> ")
            if name != "dumb":
                # An end typed while no line is read is the terminal's own,
                # which the editor, reading characters, never sees.
                terminal.wait_until(terminal.editing)
            terminal.type("\x04")
            terminal.read_until("\r\n> ")
            # The end's mark makes the next turn's line empty, and that
            # turn's wait for its line end takes the line typed next.
            terminal.type("не прочтётся\r")
            terminal.read_until("\r\n> ")
            terminal.type("после\r")
            shown[name] = quote_of(terminal.read_until("\r\n> "))
        self.assertEqual(shown["tarvomex-ansi"], shown["dumb"])
        self.assertEqual(shown["dumb"], ["ab", "после"])

    def test_the_terminal_gets_its_modes_back_on_every_way_out(self):
        """Each way out in the middle of an edited line: the modes are those
        found at the start, and the status the signal's."""
        ways = [
            ("Ctrl+C", lambda terminal: terminal.type("\x03"), -signal.SIGINT),
            ("Ctrl+\\", lambda terminal: terminal.type("\x1c"), -signal.SIGQUIT),
            ("hang-up", lambda terminal: terminal.process.send_signal(signal.SIGHUP), -signal.SIGHUP),
            ("termination", lambda terminal: terminal.process.terminate(), -signal.SIGTERM),
            ("crash", lambda terminal: terminal.process.send_signal(signal.SIGSEGV),
             -signal.SIGSEGV),
            ("the end", lambda terminal: terminal.type("\r" + THREAT + "\r\r"), 0),
        ]
        for what, leave, status in ways:
            with self.subTest(what):
                terminal = self.terminal()
                terminal.read_until("> ")
                terminal.type("абв")
                terminal.read_until("абв")
                terminal.wait_until(terminal.editing)
                leave(terminal)
                self.assertEqual(terminal.ended(), status)
                self.assertEqual(terminal.modes(), terminal.modes_before)

    def test_a_resize_redraws_the_line(self):
        terminal = self.terminal()
        terminal.read_until("> ")
        terminal.type("абв")
        terminal.read_until("абв")
        fcntl.ioctl(terminal.slave, termios.TIOCSWINSZ, bytes([30, 0, 100, 0, 0, 0, 0, 0]))
        terminal.process.send_signal(signal.SIGWINCH)
        terminal.read_until("> абв")
        terminal.type("\r")
        self.assertEqual(quote_of(terminal.read_until("\r\n> ")), ["абв"])


class InTmux(unittest.TestCase):
    """A game in a tmux pane, keys sent as a player presses them."""

    def setUp(self):
        if WINE:
            self.skipTest("the Windows console edits lines itself")
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        self.folder = tempfile.mkdtemp(prefix="tarvomex-editing-tmux-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.terminfo = terminal_descriptions(self.folder)
        self.tmux = built_program.tmux_command(os.path.join(self.folder, "socket"))
        self.addCleanup(subprocess.run, self.tmux + ["kill-server"], stderr=subprocess.DEVNULL,
                        check=False)

    def file(self, name):
        return os.path.join(self.folder, name)

    def start(self, pane_command):
        """tmux, with `pane_command` in its one pane under the case's
        terminal and locale; the pane stays after it ends."""
        env = environment_with({"LC_ALL": "C.UTF-8", "SHELL": "/bin/sh"}, ["C.UTF-8"])
        subprocess.run(self.tmux + ["start-server", ";", "set-option", "-g", "remain-on-exit", "on",
                                    ";", "new-session", "-d", "-x", "100", "-y", "50", "env",
                                    "LC_ALL=C.UTF-8", "LOCPATH=" + env["LOCPATH"],
                                    "TERM=tarvomex-ansi", "TERMINFO=" + self.terminfo, "PS1=$ ",
                                    ] + pane_command, check=True, env=env)

    def play(self):
        """The game, the terminal's modes written before and after it, and
        its status; a Ctrl+C or Ctrl+\\ reaches the shell too, which waits."""
        # The status file appears whole and last, once the modes are written.
        script = ("trap true INT QUIT; stty -a > {before}; {program}; status=$?;"
                  " stty -a > {after}; echo $status > {part}; mv {part} {status}").format(
                      before=shlex.quote(self.file("before")), after=shlex.quote(self.file("after")),
                      part=shlex.quote(self.file("status.part")),
                      status=shlex.quote(self.file("status")), program=shlex.quote(PROGRAM))
        self.start(["sh", "-c", script])

    def keys(self, *keys, literal=False):
        subprocess.run(self.tmux + ["send-keys"] + (["-l"] if literal else []) + list(keys),
                       check=True)

    def text(self, text):
        self.keys(text, literal=True)

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p", "-S", "-200"], capture_output=True,
                              check=True).stdout.decode("utf-8")

    def wait_for(self, found, what, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            shown = self.screen()
            if found(shown):
                return shown
            time.sleep(0.05)
        self.fail("%s not shown on:\n%s" % (what, self.screen()))

    def wait_for_prompts(self, count):
        # The pane drops trailing spaces: a prompt shows as ">".
        return self.wait_for(
            lambda shown: sum(line.startswith(">") for line in shown.splitlines()) >= count,
            "%d prompts" % count)

    @staticmethod
    def read(path):
        with open(path) as text:
            return text.read()

    def status(self):
        self.wait_for(lambda _: os.path.exists(self.file("status")), "the end")
        return int(self.read(self.file("status")))

    def test_keys_edit_the_line_and_recall_the_lines_sent(self):
        """Each turn one edit, and the line it quotes."""
        turns = [
            (["ёж", "Left", "Left", "ZZ"], "ZZёж"),
            (["Up"], "ZZёж"),
            (["первая"], "первая"),
            (["вторая"], "вторая"),
            (["Up", "Up", "Down", "C-a", "("], "(вторая"),
            (["xабв", "Home", "Delete", "End", "г"], "абвг"),
            (["абв", "Left", "BSpace", "C-e", "!"], "ав!"),
            (["один два", "C-w", "три"], "один три"),
            (["один два", "C-a", "Right", "C-k", "X"], "оX"),
            (["один два", "C-u", "три"], "три"),
        ]
        self.play()
        for turn, (keys, quoted) in enumerate(turns, start=1):
            self.wait_for_prompts(turn)
            for key in keys:
                self.keys(key, literal=not re.fullmatch(r"[A-Z][A-Za-z]*|C-.", key))
            self.keys("Enter")
            shown = self.wait_for(lambda shown: len(quote_of(shown)) >= turn, "turn %d" % turn)
            self.assertEqual(quote_of(shown)[turn - 1], quoted, shown)

    def test_the_threat_corrected_with_the_cursor_keys_ends_the_game(self):
        self.play()
        self.wait_for_prompts(1)
        self.text("Щас как дам по марде")
        self.keys("Left", "Left", "Left", "BSpace")
        self.text("о")
        self.keys("Right", "Right", "Right")
        self.text("!")
        self.keys("Enter")
        self.wait_for(lambda shown: TRUCE in shown, "the truce")
        self.keys("Enter")
        self.assertEqual(self.status(), 0)
        self.assertEqual(self.read(self.file("after")), self.read(self.file("before")))

    def test_ctrl_c_ends_with_130_and_the_terminal_as_it_was(self):
        self.play()
        self.wait_for_prompts(1)
        self.text("абв")
        self.keys("Left")
        self.keys("C-c")
        self.assertEqual(self.status(), 128 + signal.SIGINT)
        self.assertEqual(self.read(self.file("after")), self.read(self.file("before")))

    def test_ctrl_z_then_fg_redraws_the_line(self):
        """In a shell with job control, as a player stops and resumes it: the
        stopped game leaves the terminal as it found it."""
        self.start(["sh", "-i"])
        self.wait_for(lambda shown: shown.rstrip().endswith("$"), "the shell's prompt")
        self.text("stty -a > %s; %s" % (shlex.quote(self.file("before")), shlex.quote(PROGRAM)))
        self.keys("Enter")
        self.wait_for_prompts(1)
        self.text("абв")
        self.keys("C-z")
        self.wait_for(lambda shown: "Stopped" in shown and shown.rstrip().endswith("$"),
                      "the stop")
        self.text("stty -a > %s; mv %s %s" % (shlex.quote(self.file("after.part")),
                                              shlex.quote(self.file("after.part")),
                                              shlex.quote(self.file("after"))))
        self.keys("Enter")
        self.wait_for(lambda _: os.path.exists(self.file("after")), "the modes")
        self.assertEqual(self.read(self.file("after")), self.read(self.file("before")))
        self.text("fg")
        self.keys("Enter")
        self.wait_for(lambda shown: shown.count("> абв") >= 2, "the line drawn again")
        self.text("г")
        self.keys("Enter")
        shown = self.wait_for(lambda shown: quote_of(shown), "the reply")
        self.assertEqual(quote_of(shown), ["абвг"])


if __name__ == "__main__":
    built_program.main(sys.modules[__name__])
