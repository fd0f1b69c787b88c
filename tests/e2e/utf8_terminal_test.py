#!/usr/bin/env python3
"""Plays the built program on a real UTF-8 terminal (tmux) with no filter,
reading the screen as a player would and typing in UTF-8. With --wine the
Windows program plays in Wine's console there, whose code page is not 866.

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


class Utf8Terminal(unittest.TestCase):
    def setUp(self):
        for tool in ("tmux", "wine") if WINE else ("tmux",):
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)
        self.folder = tempfile.mkdtemp(prefix="tarvomex-tmux-")
        self.status_file = os.path.join(self.folder, "status")
        self.tmux = ["tmux", "-u", "-f", "/dev/null", "-S", os.path.join(self.folder, "socket")]
        play = "%s; echo $? > %s" % (self.start_command(), self.status_file)
        # tmux itself needs a UTF-8 locale; both it and the program get the
        # one the test makes.
        env = built_program.environment_with({"LC_ALL": "C.UTF-8"}, ["C.UTF-8"])
        subprocess.run(self.tmux + ["new-session", "-d", "-x", "120", "-y", "60", "env",
                                    "LC_ALL=C.UTF-8", "LOCPATH=" + env["LOCPATH"], "sh", "-c", play],
                       check=True, env=env)

    def start_command(self):
        return ("wine " if WINE else "") + shlex.quote(PROGRAM)

    def tearDown(self):
        subprocess.run(self.tmux + ["kill-server"], stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(self.folder, ignore_errors=True)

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

    def test_characters_the_code_page_lacks_are_one_question_mark_each(self):
        """A decomposed ё and й are the letters; é«»ÄŁ and an emoji are '?'."""
        self.wait_for(">")
        self.type_line("е\u0308 и\u0306 é«»ÄŁ\U0001F418")
        shown = self.wait_for(">", count=2)
        self.assertRegex(shown, 'Все говорят "ё й \\?{6}", а ты (возьми и )?купи слона!')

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

        subprocess.run(self.tmux + ["send-keys", "Enter"], check=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.status_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.1)
        with open(self.status_file) as status:
            self.assertEqual(status.read().strip(), "0")


class Windows1251Console(Utf8Terminal):
    """The Windows program in a Wine console switched to code page 1251, as
    a Russian user's console may be: it speaks Unicode there too."""

    def setUp(self):
        if not WINE:
            self.skipTest("a console code page is the Windows program's")
        super().setUp()

    def start_command(self):
        windows_path = subprocess.run(["winepath", "-w", PROGRAM], capture_output=True,
                                      text=True, check=True).stdout.strip()
        return "wine cmd /c %s" % shlex.quote("chcp 1251 >nul & " + windows_path)


if __name__ == "__main__":
    built_program.main(sys.modules[__name__])
