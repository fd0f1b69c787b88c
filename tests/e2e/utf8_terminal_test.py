#!/usr/bin/env python3
"""Plays the built program on a real UTF-8 terminal (tmux), reading the
screen as a player would and typing in UTF-8: with no filter, and through
konwert's filterm with the program told its terminal speaks IBM866. With
--wine the Windows program plays in Wine's console there, whose code page is
not 866.

    utf8_terminal_test.py --program build/tarvomex [--wine]
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import built_program

PROGRAM = None
WINE = False
TAUNT = "Щас как дам по морде!"


class TerminalGame:
    """A game on a tmux pane: the banner, an echo, the threat, the status."""

    def tools(self):
        return ("tmux", "wine") if WINE else ("tmux",)

    def setUp(self):
        for tool in self.tools():
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)
        self.folder = tempfile.mkdtemp(prefix="tarvomex-tmux-")
        self.status_file = os.path.join(self.folder, "status")
        self.ended_file = os.path.join(self.folder, "ended")
        self.tmux = built_program.tmux_command(os.path.join(self.folder, "socket"))
        # Also when the session fails to start: the server, then its folder.
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.addCleanup(subprocess.run, self.tmux + ["kill-server"], stderr=subprocess.DEVNULL,
                        check=False)
        # The program's own status, kept inside whatever tool runs it; the
        # pane's command then marks that the tool too has ended.
        play = "%s; echo $? > %s" % (self.program_command(), shlex.quote(self.status_file))
        pane = "%s; touch %s" % (self.run_under_tool(play), shlex.quote(self.ended_file))
        # tmux itself needs a UTF-8 locale; both it and the program get the
        # one the test makes. Without SHELL, tmux and script take the user's
        # login shell, which for a build user may be nologin. The pane stays
        # after its command ends, so that a failure shows the whole screen.
        env = built_program.environment_with({"LC_ALL": "C.UTF-8", "SHELL": "/bin/sh"},
                                             ["C.UTF-8"])
        subprocess.run(self.tmux + ["start-server", ";", "set-option", "-g", "remain-on-exit", "on",
                                    ";", "new-session", "-d", "-x", "120", "-y", "60", "env",
                                    "LC_ALL=C.UTF-8", "LOCPATH=" + env["LOCPATH"], "sh", "-c",
                                    pane], check=True, env=env)

    def program_command(self):
        return ("wine " if WINE else "") + shlex.quote(PROGRAM)

    def run_under_tool(self, play):
        """The shell command `play` as the player's tool runs it."""
        return play

    def screen(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p"], capture_output=True,
                              check=True).stdout.decode("utf-8")

    def wait_for(self, text, count=1, seconds=60):
        """The screen once `text` starts `count` lines (the pane drops
        trailing spaces, so the prompt shows as ">")."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            shown = self.screen()
            if sum(line.startswith(text) for line in shown.splitlines()) >= count:
                return shown
            time.sleep(0.05)
        self.fail("%r not shown %d times on:\n%s" % (text, count, self.screen()))

    def type_line(self, text):
        subprocess.run(self.tmux + ["send-keys", "-l", text], check=True)
        subprocess.run(self.tmux + ["send-keys", "Enter"], check=True)

    def test_reads_as_russian_and_the_typed_threat_ends_the_game(self):
        banner = self.wait_for(">")
        self.assertIn('"Tarvomex" (by Gulvaran)', banner)
        self.assertIn("Купи слона!", banner)

        self.type_line("привет")
        shown = self.wait_for(">", count=2)
        self.assertTrue('Все говорят "привет", а ты купи слона!' in shown
                        or 'Все говорят "привет", а ты возьми и купи слона!' in shown, shown)

        self.type_line(TAUNT)
        self.wait_for("Погоди, не надо драться. Если тебе не нужен слон, так бы сразу и сказал.")
        self.assertFalse(os.path.exists(self.status_file), "waits for Enter after the truce")

        self.end_the_game()
        deadline = time.monotonic() + 60
        while not os.path.exists(self.ended_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(self.ended_file):
            self.fail("not ended after the Enter:\n" + self.screen())
        with open(self.status_file) as status:
            self.assertEqual(status.read().strip(), "0")
        self.check_after_the_game()

    def end_the_game(self):
        """The final Enter."""
        subprocess.run(self.tmux + ["send-keys", "Enter"], check=True)

    def check_after_the_game(self):
        pass


class Utf8Terminal(TerminalGame, unittest.TestCase):
    def test_characters_the_code_page_lacks_are_one_question_mark_each(self):
        """A decomposed ё and й are the letters; é«»ÄŁ and an emoji are '?'."""
        self.wait_for(">")
        self.type_line("е\u0308 и\u0306 é«»ÄŁ\U0001F418")
        shown = self.wait_for(">", count=2)
        self.assertRegex(shown, 'Все говорят "ё й \\?{6}", а ты (возьми и )?купи слона!')


class PastedPastTheEnd(TerminalGame, unittest.TestCase):
    """The final Enter pasted together with a command: the game ends, and the
    shell that reads the terminal next never gets the command."""

    def setUp(self):
        if WINE:
            self.skipTest("the Windows program leaves what is typed ahead to its console")
        super().setUp()

    def run_under_tool(self, play):
        return "%s; sh" % play

    def end_the_game(self):
        self.ran_file = os.path.join(self.folder, "ran")
        subprocess.run(self.tmux + ["set-buffer", "\ntouch %s\n" % shlex.quote(self.ran_file),
                                    ";", "paste-buffer"], check=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.status_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        # The shell's next line, which it reads after whatever the game left.
        self.type_line("exit")

    def check_after_the_game(self):
        self.assertFalse(os.path.exists(self.ran_file),
                         "the shell ran the pasted line:\n" + self.screen())


class UnderLinuxTool(TerminalGame):
    """A game that TOOL runs: the Linux program's only."""

    TOOL = None

    def tools(self):
        return ("tmux", self.TOOL)

    def setUp(self):
        if WINE:
            self.skipTest("%s runs the Linux program" % self.TOOL)
        super().setUp()


class ThroughFilterm(UnderLinuxTool, unittest.TestCase):
    """The players' recipe for a terminal the program cannot tell: konwert's
    filter converts both ways, the program keeps the code page 866 bytes
    (the locale generated for it, as a player's system may have it). filterm
    does not pass the status on, so the program's is kept inside it."""

    TOOL = "filterm"

    def program_command(self):
        return "env LOCPATH=%s LC_ALL=ru_RU.IBM866 %s" % (
            shlex.quote(built_program.locale_folder(["ru_RU.IBM866"])), shlex.quote(PROGRAM))

    def run_under_tool(self, play):
        return "filterm UTF8-cp866 cp866-UTF8 sh -c %s" % shlex.quote(play)


class RecordedByScript(UnderLinuxTool, unittest.TestCase):
    """The players' way to keep a transcript: script records the game as the
    terminal got it, in UTF-8, the typed lines echoed."""

    TOOL = "script"

    def run_under_tool(self, play):
        self.transcript = os.path.join(self.folder, "game.txt")
        return "script -q -c %s %s" % (shlex.quote(play), shlex.quote(self.transcript))

    def check_after_the_game(self):
        with open(self.transcript, "rb") as recorded:
            text = recorded.read().decode("utf-8")
        # The terminal adds a CR of its own to each CR LF: tr -d '\r' drops both.
        self.assertIn("Купи слона!\r\r\n", text)
        shown = text.replace("\r", "")
        self.assertIn("Купи слона!\n \n> привет\n", shown)
        self.assertIn("\nПогоди, не надо драться.", shown)


class Windows1251Console(Utf8Terminal):
    """The Windows program in a Wine console switched to code page 1251, as
    a Russian user's console may be: it speaks Unicode there too."""

    def setUp(self):
        if not WINE:
            self.skipTest("a console code page is the Windows program's")
        super().setUp()

    def program_command(self):
        windows_path = subprocess.run(["winepath", "-w", PROGRAM], capture_output=True,
                                      text=True, check=True).stdout.strip()
        return "wine cmd /c %s" % shlex.quote("chcp 1251 >nul & " + windows_path)


if __name__ == "__main__":
    built_program.main(sys.modules[__name__])
