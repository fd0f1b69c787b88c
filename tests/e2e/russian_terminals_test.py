#!/usr/bin/env python3
"""Plays the built program on pseudo-terminals whose locale speaks one of
the Russian single-byte sets (KOI8-R, KOI8-U, windows-1251, ISO-8859-5),
typing in that set; code page 866 terminals, pipes and files keep the bytes.
Python's codecs are the model of each set. Control bytes in a quoted line
reach every terminal, UTF-8 ones included, as characters, never as controls.
Each case's program sees only
the locales the case makes for it with localedef, in a LOCPATH folder of
the run's own, whatever the machine has installed.

    russian_terminals_test.py --program build/tarvomex
"""

import os
import pty
import subprocess
import sys
import tempfile
import tty
import unittest

import built_program
from built_program import environment_with, read_terminal, without_system_locales

PROGRAM = None
WINE = False
EMULATOR = []

# The Python codec of each locale the cases make; plain ru_RU is glibc's
# name for Russian in ISO-8859-5.
CODECS = {
    "ru_RU.KOI8-R": "koi8_r",
    "uk_UA.KOI8-U": "koi8_u",
    "ru_RU.CP1251": "cp1251",
    "ru_RU.ISO-8859-5": "iso8859_5",
    "ru_RU.IBM866": "cp866",
    "ru_RU": "iso8859_5",
    "C.UTF-8": "utf_8",
}

# What the code page 866 console draws for the bytes below 0x20 and 0x7F,
# the picture set of the old PC display; 0x00 is an empty cell.
CONTROL_PICTURES = dict(zip(list(range(0x20)) + [0x7F],
                            " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂"))
# What a terminal may be given of a typed line: only these control bytes
# move along the line or to the next, and obey nothing else.
HARMLESS_CONTROLS = b"\t\n\r\b"

BANNER = ('"Tarvomex" (by Gulvaran)\r\nVersion 1.0 - 2008, April 1\r\n\r\n\r\n\r\n'
          "Купи слона!\r\n \r\n> ")
THREAT = "Щас как дам по морде!"
TRUCE = "Погоди, не надо драться. Если тебе не нужен слон, так бы сразу и сказал."


def echo(typed, codec):
    """The terminal's bytes for what the program quotes back of `typed`: each
    byte the set and code page 866 share as it is, any other as '?'."""
    shown = b""
    for byte in typed:
        try:
            character = bytes([byte]).decode(codec)
            character.encode("cp866")
            shown += character.encode(codec)
        except UnicodeError:
            shown += b"?"
    return shown


def shown(typed, codec):
    """The terminal's bytes for what the program quotes back of `typed` on a
    terminal: as echo() does, but a control byte a terminal would obey as its
    console picture, or '?' where the set lacks it."""
    quoted = b""
    for byte in typed:
        if byte in CONTROL_PICTURES and bytes([byte]) not in HARMLESS_CONTROLS:
            try:
                quoted += CONTROL_PICTURES[byte].encode(codec)
            except UnicodeError:
                quoted += b"?"
        else:
            quoted += echo(bytes([byte]), codec)
    return quoted


def obeyed_controls(spoken, codec):
    """The characters of `spoken` that a terminal of `codec` would obey: C0
    controls but tab, LF, CR and backspace, DEL, and C1 controls where the
    set has them (ISO-8859-5's bytes 0x80 to 0x9F, UTF-8's U+0080 to
    U+009F)."""
    text = spoken.decode(codec)
    return [character for character in text
            if (ord(character) < 0x20 and character.encode() not in HARMLESS_CONTROLS)
            or 0x7F <= ord(character) <= 0x9F]


class Play:
    """The program on a raw pseudo-terminal, or with the stream given in its
    place."""

    def __init__(self, test, env, stdin=None, stdout=None, argv=None):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.process = subprocess.Popen(argv or EMULATOR + [PROGRAM], env=env,
                                        stderr=subprocess.PIPE,
                                        stdin=slave if stdin is None else stdin,
                                        stdout=slave if stdout is None else stdout)
        os.close(slave)
        test.addCleanup(self.close)

    def read_until(self, ending):
        return read_terminal(self.master, ending, 30)

    def type_line(self, line):
        os.write(self.master, line + b"\n")

    def finish(self):
        """The exit status and standard error once the program ends."""
        status = self.process.wait(timeout=30)
        return status, self.process.stderr.read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()
        os.close(self.master)


def quoted(reply):
    """What a reply quotes: the bytes between its first and last quote mark."""
    return reply[reply.index(b'"') + 1:reply.rindex(b'"')]


def replies(line):
    return ('Все говорят "%s", а ты купи слона!' % line,
            'Все говорят "%s", а ты возьми и купи слона!' % line)


class RussianTerminals(unittest.TestCase):
    def setUp(self):
        if WINE:
            self.skipTest("Wine draws its own console on a terminal, converting the bytes")

    def installed(self, variable, locale_name):
        """The program on a terminal whose locale is `locale_name`, given to
        it alone, and that locale's codec."""
        env = environment_with({variable: locale_name}, [locale_name])
        return Play(self, env), CODECS[locale_name]

    def reply_to(self, locale_name, typed):
        """What the terminal shows after `typed` is sent as the first answer
        under LANG=`locale_name`, up to the next prompt, and the locale's
        codec; the threat then ends the game with status 0."""
        game, codec = self.installed("LANG", locale_name)
        game.read_until(b"> ")
        game.type_line(typed)
        reply = game.read_until(b"\r\n \r\n> ")
        game.type_line(THREAT.encode(codec))
        game.read_until(TRUCE.encode(codec) + b"\r\n")
        game.type_line(b"")
        self.assertEqual(game.finish(), (0, b""))
        return reply, codec

    def check_dialogue(self, game, codec):
        """Banner, a greeting quoted back, the threat typed in the set ending
        the game, Enter after the truce, exit status 0."""
        self.assertEqual(game.read_until(b"> "), BANNER.encode(codec))
        game.type_line("привет".encode(codec))
        shown = game.read_until(b"\r\n \r\n> ").decode(codec)
        self.assertIn(shown, [" \r\n%s\r\n \r\n> " % reply for reply in replies("привет")])
        game.type_line(THREAT.encode(codec))
        self.assertEqual(game.read_until(TRUCE.encode(codec) + b"\r\n"),
                         (" \r\n" + TRUCE + "\r\n").encode(codec))
        game.type_line(b"")
        self.assertEqual(game.finish(), (0, b""))

    def test_each_installed_set_plays_in_it_and_the_threat_ends_the_game(self):
        for locale_name, variable in (("ru_RU.KOI8-R", "LANG"), ("uk_UA.KOI8-U", "LC_CTYPE"),
                                      ("ru_RU.CP1251", "LC_ALL"), ("ru_RU.ISO-8859-5", "LANG"),
                                      ("ru_RU.IBM866", "LANG"), ("ru_RU", "LANG")):
            with self.subTest(locale=locale_name, variable=variable):
                self.check_dialogue(*self.installed(variable, locale_name))

    def test_sets_named_but_not_installed_play_by_the_name(self):
        for locale_name, codec in (("ru_RU.KOI8-U", "koi8_u"), ("be_BY.windows-1251", "cp1251"),
                                   ("KOI8-R", "koi8_r"), ("sr_RS.iso88595", "iso8859_5")):
            with self.subTest(locale=locale_name):
                game = Play(self, environment_with({"LANG": locale_name}),
                            argv=without_system_locales(EMULATOR + [PROGRAM]))
                self.check_dialogue(game, codec)

    def test_every_typed_byte_is_its_letter_or_a_question_mark(self):
        """The whole upper half typed in each set, and the characters the
        issue names: windows-1251's euro sign, „ and ђ, KOI8-U's ґ and і,
        none of which code page 866 has."""
        upper_half = bytes(range(0x80, 0x100))
        for locale_name, typed in (("ru_RU.KOI8-R", upper_half), ("uk_UA.KOI8-U", upper_half),
                                   ("ru_RU.CP1251", upper_half), ("ru_RU.ISO-8859-5", upper_half),
                                   ("ru_RU.CP1251", "€„ђ ё".encode("cp1251")),
                                   ("uk_UA.KOI8-U", "ґі Її є".encode("koi8_u"))):
            with self.subTest(locale=locale_name, typed=typed.hex()):
                reply, codec = self.reply_to(locale_name, typed)
                self.assertEqual(quoted(reply), echo(typed, codec))

    def test_control_bytes_are_shown_and_pipes_keep_every_byte(self):
        """Every byte but LF, CR and Ctrl+Z typed in one line, on a terminal
        of each set and then through pipes."""
        typed = bytes(byte for byte in range(0x100) if byte not in b"\n\r\x1a")
        for locale_name in ("C.UTF-8", "ru_RU.KOI8-R", "uk_UA.KOI8-U", "ru_RU.CP1251",
                            "ru_RU.ISO-8859-5", "ru_RU.IBM866"):
            with self.subTest(locale=locale_name):
                reply, codec = self.reply_to(locale_name, typed)
                self.assertEqual(obeyed_controls(reply, codec), [])
                self.assertEqual(quoted(reply), shown(typed, codec))

        env = environment_with({"LANG": "C.UTF-8"}, ["C.UTF-8"])
        piped = subprocess.run(EMULATOR + [PROGRAM], env=env, capture_output=True, timeout=30,
                               input=typed + b"\n" + (THREAT + "\n\n").encode("cp866"))
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertIn(b'"' + typed + b'"', piped.stdout)

    def test_pipes_and_files_keep_the_code_page_bytes(self):
        """Under an installed KOI8-R locale: typed on the terminal with the
        output to a file, and piped in with the output on the terminal."""
        env = environment_with({"LANG": "ru_RU.KOI8-R"}, ["ru_RU.KOI8-R"])
        with tempfile.TemporaryFile() as output:
            game = Play(self, env, stdout=output)
            game.type_line(THREAT.encode("koi8_r"))
            game.type_line(b"")
            self.assertEqual(game.finish(), (0, b""))
            output.seek(0)
            self.assertEqual(output.read(), (BANNER + " \r\n" + TRUCE + "\r\n").encode("cp866"))

        reader, writer = os.pipe()
        os.write(writer, (THREAT + "\n\n").encode("cp866"))
        os.close(writer)
        game = Play(self, env, stdin=reader)
        os.close(reader)
        self.assertEqual(game.read_until(TRUCE.encode("koi8_r") + b"\r\n"),
                         (BANNER + " \r\n" + TRUCE + "\r\n").encode("koi8_r"))
        self.assertEqual(game.finish(), (0, b""))


if __name__ == "__main__":
    built_program.main(sys.modules[__name__])
