#!/usr/bin/env python3
"""Runs the built program as a user would: standard input and output as
pipes, files, /dev/null and a pseudo-terminal, and the failures a user can
provoke. Compares the bytes on both streams and the exit code.

    end_to_end_test.py --program build/tarvomex [--wine]
"""

import fcntl
import os
import pty
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

import built_program
from built_program import environment_with, read_terminal, without_system_locales

PROGRAM = None
WINE = False
EMULATOR = []  # the command that runs a program of another processor

# The codes the platform gives for each failure: errno values on Linux; under
# Wine, the Windows codes that Wine gives (a closed descriptor still yields a
# handle there, so closed output fails at its first write, not at opening).
CODES = {
    "linux": {"output_closed": 105, "disk_full": 28, "reader_gone": 32, "input_closed": 9,
              "input_directory": 21},
    "wine": {"output_closed": 6, "disk_full": 112, "reader_gone": 233, "input_closed": 1,
             "input_directory": 1},
}


def cp866(text):
    return text.encode("cp866")


TITLE = b'"Tarvomex" (by Gulvaran)'
VERSION = b"Version 1.0 - 2008, April 1"
BUY = cp866("Купи слона!")
TAUNT = cp866("Щас как дам по морде!")
TRUCE = cp866("Погоди, не надо драться. Если тебе не нужен слон, так бы сразу и сказал.")
OPENING = cp866('Все говорят "')
INSIST = cp866('", а ты возьми и купи слона!')
PLAIN = cp866('", а ты купи слона!')
FED_UP = cp866("Всё, мне надоело! Не хочешь покупать слона - не надо!")

BANNER = TITLE + b"\r\n" + VERSION + b"\r\n\r\n\r\n\r\n" + BUY + b"\r\n"
PROMPT = b" \r\n> "


def turn_pattern(reply_pattern):
    return re.escape(PROMPT + b" \r\n") + reply_pattern + re.escape(b"\r\n")


def echo_pattern(line, last_turn=False):
    """The echo of a line: plain or insistent as the clock draws it; on the
    last turn the fed-up line instead of the plain echo."""
    insistent = re.escape(OPENING + line + INSIST)
    other = re.escape(FED_UP if last_turn else OPENING + line + PLAIN)
    return b"(?:" + insistent + b"|" + other + b")"


def dialogue_pattern(lines):
    """The whole output for input lines that are neither blank nor the taunt,
    padded with empty lines once the input ends."""
    parts = [re.escape(BANNER)]
    for turn in range(21):
        line = lines[turn] if turn < len(lines) else b""
        if line.strip(b" ") == b"" and len(line) <= 5:
            parts.append(turn_pattern(re.escape(BUY)))
        else:
            parts.append(turn_pattern(echo_pattern(line, turn == 20)))
    return b"".join(parts)


def report_pattern(kind, message):
    module = b"tarvomex.exe" if WINE else b"tarvomex"
    return (b"Exception " + kind + b" in module " + module + b" at ([0-9A-F]{8,})\\.\r\n"
            + re.escape(message) + b"\r\n\r\n")


def command(program=None):
    """The command that runs the program under test, or a copy of it."""
    return (["wine"] if WINE else EMULATOR) + [program or PROGRAM]


def code(name):
    return CODES["wine" if WINE else "linux"][name]


def without_preloads(env=None):
    """`env` (else this environment) without LD_PRELOAD. A library preloaded
    by whoever runs the tests (as faketime does) opens files and takes memory
    as the program loads: the lowest free descriptor, which is the one a case
    closed, and part of the memory a case limits."""
    env = dict(os.environ if env is None else env)
    env.pop("LD_PRELOAD", None)
    return env


def closing(descriptors, env=None):
    """What starts the program with `descriptors` closed: the function that
    closes them in the child, and `env` without preloads."""
    def close():
        for descriptor in descriptors:
            os.close(descriptor)

    return close, without_preloads(env)


def run(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, input_bytes=None, preexec=None,
        pass_fds=(), closed=(), env=None):
    """Runs the program in `env` (else this environment), with `closed`
    descriptors closed (see `closing`); its status and what it wrote to the
    pipes."""
    if input_bytes is not None:
        stdin = None
    if closed:
        preexec, env = closing(closed, env)
    result = subprocess.run(command(), stdin=stdin, input=input_bytes, stdout=stdout, stderr=subprocess.PIPE,
                            preexec_fn=preexec, pass_fds=pass_fds, env=env, timeout=120)
    return result.returncode, result.stdout, result.stderr


class Dialogue(unittest.TestCase):
    def assert_matches(self, pattern, data):
        self.assertIsNotNone(re.fullmatch(pattern, data, re.DOTALL), data)

    def test_pipes_whole_dialogue(self):
        lines = [b"line %d" % n for n in range(21)]
        status, out, err = run(input_bytes=b"".join(l + b"\r\n" for l in lines) + b"bye\r\n")
        self.assert_matches(dialogue_pattern(lines), out)
        self.assertEqual((status, err), (0, b""))

    def test_taunt_ends_the_dialogue(self):
        status, out, err = run(input_bytes=b"first\n" + TAUNT + b"\n")
        self.assert_matches(re.escape(BANNER) + turn_pattern(echo_pattern(b"first"))
                            + turn_pattern(re.escape(TRUCE)), out)
        self.assertEqual((status, err), (0, b""))

    def test_input_rules(self):
        cases = [
            (b"abc\r\n", [b"abc"]),
            (b"a\rb\r\nc\n", [b"ab", b"c"]),
            (b"\r\r\n      \n\t\n", [b"", b"      ", b"\t"]),
            (b"ab\x1acd\r\nnext\n", [b"ab", b"next"]),
            (b"x" * 300 + b"\n" + b'say "hi"', [b"x" * 300, b'say "hi"']),
            (bytes(range(1, 10)) + bytes(range(0x80, 0x100)) + b"\n",
             [bytes(range(1, 10)) + bytes(range(0x80, 0x100))]),
            (b"", []),
        ]
        for data, lines in cases:
            with self.subTest(data=data[:40]):
                status, out, err = run(input_bytes=data)
                self.assert_matches(dialogue_pattern(lines), out)
                self.assertEqual((status, err), (0, b""))

    def test_regular_files_in_and_out(self):
        with tempfile.TemporaryFile() as source, tempfile.TemporaryFile() as target:
            source.write(b"from a file\n" + TAUNT + b"\r\n")
            source.seek(0)
            status, _, err = run(stdin=source, stdout=target)
            target.seek(0)
            self.assert_matches(re.escape(BANNER) + turn_pattern(echo_pattern(b"from a file"))
                                + turn_pattern(re.escape(TRUCE)), target.read())
            self.assertEqual((status, err), (0, b""))

    def test_dev_null_in_and_out(self):
        with open(os.devnull, "rb") as source, open(os.devnull, "wb") as target:
            status, _, err = run(stdin=source, stdout=target)
        self.assertEqual((status, err), (0, b""))


class TerminalSession(unittest.TestCase):
    """The program on a pseudo-terminal under LOCALE, which is either built
    in or given to the program; `prepare` sets the terminal's mode, raw
    unless a test says otherwise."""

    LOCALE = "ru_RU.IBM866"

    def prepare(self, slave):
        tty.setraw(slave)

    def setUp(self):
        if WINE:
            self.skipTest("Wine draws its own console on a terminal, converting the bytes")
        self.master, slave = pty.openpty()
        self.prepare(slave)
        self.process = subprocess.Popen(command(), stdin=slave, stdout=slave,
                                        stderr=subprocess.PIPE,
                                        env=environment_with({"LC_ALL": self.LOCALE}, [self.LOCALE]))
        os.close(slave)
        self.received = b""

    def tearDown(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()
        os.close(self.master)

    def read_until(self, ending, seconds=60):
        """Reads until what arrives from now on ends with `ending`."""
        self.received += read_terminal(self.master, ending, seconds)
        return self.received


class Terminal(TerminalSession):
    """A pseudo-terminal in raw mode, so the bytes arrive as written. Under
    a locale that names IBM866 the terminal gets the code page 866 bytes
    themselves."""

    def test_prompt_is_shown_before_the_read_and_lines_as_they_end(self):
        self.assertEqual(self.read_until(b"> "), BANNER + PROMPT)
        os.write(self.master, b"ABC\r\n")
        self.read_until(PROMPT)
        self.assertRegex(self.received, re.escape(BANNER) + turn_pattern(echo_pattern(b"ABC"))
                         + re.escape(PROMPT))
        os.write(self.master, TAUNT + b"\n")
        self.read_until(TRUCE + b"\r\n")
        with self.assertRaises(subprocess.TimeoutExpired, msg="waits for Enter after the truce"):
            self.process.wait(timeout=0.5)
        os.write(self.master, b"\n")
        self.assertEqual(self.process.wait(timeout=60), 0)
        self.assertEqual(self.process.stderr.read(), b"")

    def shown(self, cp866_bytes):
        """The bytes as this terminal receives them."""
        return cp866_bytes

    def test_last_reply_is_shown_before_the_final_enter(self):
        """Twenty-one empty answers, each getting the bare demand; the last
        reply's line end reaches the screen while the program waits."""
        os.write(self.master, b"\n" * 21)
        dialogue = self.shown(BANNER + (PROMPT + b" \r\n" + BUY + b"\r\n") * 21)
        self.assertEqual(self.read_until(dialogue, seconds=20), dialogue)
        with self.assertRaises(subprocess.TimeoutExpired, msg="waits for the final Enter"):
            self.process.wait(timeout=0.3)
        os.write(self.master, b"\n")
        self.assertEqual(self.process.wait(timeout=60), 0)


def utf8(cp866_bytes):
    return cp866_bytes.decode("cp866").encode("utf-8")


class Utf8Terminal(Terminal):
    """The same terminal under a UTF-8 locale: the program speaks UTF-8 there."""

    LOCALE = "C.UTF-8"

    def shown(self, cp866_bytes):
        return utf8(cp866_bytes)

    def test_prompt_is_shown_before_the_read_and_lines_as_they_end(self):
        self.assertEqual(self.read_until(b"> "), utf8(BANNER + PROMPT))
        os.write(self.master, "привет\r\n".encode("utf-8"))
        shown = self.read_until(b"> ").decode("utf-8")
        self.assertRegex(shown, '\r\n>  \r\nВсе говорят "привет", а ты (возьми и )?купи слона!'
                                '\r\n \r\n> $')

    def test_typed_threat_gets_the_truce(self):
        self.read_until(b"> ")
        os.write(self.master, "Щас как дам по морде!\n".encode("utf-8"))
        self.read_until(utf8(TRUCE) + b"\r\n")
        os.write(self.master, b"\n")
        self.assertEqual(self.process.wait(timeout=60), 0)
        self.assertEqual(self.process.stderr.read(), b"")

    def test_long_line_read_in_pieces_that_split_characters_is_echoed_whole(self):
        self.read_until(b"> ")
        line = ("ж" * 300).encode("utf-8")
        for at in range(0, len(line), 7):
            os.write(self.master, line[at:at + 7])
            time.sleep(0.002)
        os.write(self.master, b"\n")
        self.read_until(b"\r\n \r\n> ")
        self.assertIn(utf8(OPENING) + line + b'"', self.received)

    def test_unmappable_and_malformed_input_becomes_question_marks(self):
        self.read_until(b"> ")
        os.write(self.master, "a€b".encode("utf-8") + b"\xe0\x80c\n")
        self.read_until(b"\r\n \r\n> ")
        self.assertIn(utf8(OPENING) + b'a?b??c"', self.received)


class SystemCalls(unittest.TestCase):
    """The write pattern: blocks of 128 to a pipe, a write per line end to a
    terminal; reads of at most 128 bytes."""

    def setUp(self):
        if WINE or EMULATOR or shutil.which("strace") is None:
            self.skipTest("needs strace and a native program: an emulator makes calls of its own")

    def trace(self, stdout, input_bytes):
        with tempfile.NamedTemporaryFile() as log:
            subprocess.run(["strace", "-qq", "-e", "trace=read,write", "-e", "signal=none",
                            "-o", log.name, PROGRAM], input=input_bytes, stdout=stdout,
                           env=environment_with({"LC_ALL": "ru_RU.IBM866"}, ["ru_RU.IBM866"]),
                           stderr=subprocess.PIPE, check=True, timeout=60)
            calls = re.findall(r"^(read|write)\(([012]), .*?, (\d+)\) += (-?\d+)",
                               log.read().decode(), re.MULTILINE)
        return [(name, int(fd), int(size), int(got)) for name, fd, size, got in calls]

    def test_pipe_output_leaves_in_blocks_of_128(self):
        with tempfile.TemporaryFile() as target:
            calls = self.trace(target, b"hello\n" * 21 + b"\n")
            target.seek(0)
            total = len(target.read())
        writes = [size for name, fd, size, _ in calls if name == "write"]
        self.assertTrue(all(size == 128 for size in writes[:-1]), writes)
        self.assertTrue(0 < writes[-1] <= 128)
        self.assertEqual(sum(writes), total)
        reads = [size for name, fd, size, _ in calls if name == "read" and fd == 0]
        self.assertEqual(set(reads), {128})

    def test_terminal_output_leaves_at_every_line_end_and_prompt(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        with open(slave, "wb", closefd=True) as target:
            drainer = threading.Thread(target=lambda: drain(master), daemon=True)
            drainer.start()
            calls = self.trace(target, TAUNT + b"\n\n")
        writes = [size for name, fd, size, _ in calls if name == "write" and fd == 1]
        self.assertEqual(writes, [len(TITLE) + 2, len(VERSION) + 2, 2, 2, 2, len(BUY) + 2,
                                  3, 2, 3, len(TRUCE) + 2])

    def test_own_path_is_read_at_start_only_where_the_manual_says(self):
        """A game that does not fail leaves /proc/self/exe alone, but for the
        fully static program's C library, which reads it as it starts; the
        manual says both. A preloaded library's reads are its own (faketime's
        reads the path), so the program runs without one."""
        with open(PROGRAM, "rb") as program:
            if b"__asan_init" in program.read():
                self.skipTest("the sanitizers' runtime reads the program's path as it starts")
        with tempfile.NamedTemporaryFile() as log:
            subprocess.run(["strace", "-qq", "-f", "-e", "trace=readlink,readlinkat", "-o",
                            log.name, PROGRAM], input=TAUNT + b"\n\n", stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, check=True, timeout=60, env=without_preloads())
            read = "/proc/self/exe" in log.read().decode()
        static = built_program.PT_INTERP not in built_program.program_header_types(PROGRAM)
        self.assertEqual(read, static)
        manual = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "man",
                              "tarvomex.6")
        with open(manual, encoding="utf-8") as page:
            told = page.read().split(".I /proc/self/exe\n")[1].split("\n.SH ")[0]
        self.assertIn("Read after a failure", told)
        self.assertIn("portable program's C library also reads it once as the program starts",
                      " ".join(told.split()))


def drain(descriptor):
    try:
        while os.read(descriptor, 4096):
            pass
    except OSError:
        pass


class ReportChecks:
    def assert_report(self, result, kind, message, out=None):
        status, stdout, err = result
        self.assertEqual(status, 1, err)
        match = re.fullmatch(report_pattern(kind, message), err)
        self.assertIsNotNone(match, err)
        if out is not None:
            self.assertEqual(stdout, out)
        return match.group(1)


class Failures(ReportChecks, unittest.TestCase):
    def io_error(self, name):
        return b"I/O error %d." % code(name)

    def test_closed_output(self):
        read_end, write_end = os.pipe()
        os.close(write_end)
        with os.fdopen(read_end, "rb") as source:
            locations = {self.assert_report(
                run(stdin=source, stdout=None, closed=[1]),
                b"EInOutError", self.io_error("output_closed")) for _ in range(2)}
        self.assertEqual(len(locations), 1, "the same check gives the same location")

    def test_full_device(self):
        with open("/dev/full", "wb") as target:
            self.assert_report(run(input_bytes=b"", stdout=target), b"EInOutError",
                               self.io_error("disk_full"))

    def test_reader_gone(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        with os.fdopen(write_end, "wb") as target:
            self.assert_report(run(input_bytes=b"a\n" * 25, stdout=target), b"EInOutError",
                               self.io_error("reader_gone"))

    def test_broken_input_after_pending_output(self):
        pending = BANNER + PROMPT
        with tempfile.TemporaryFile() as target:
            location = self.assert_report(
                run(stdin=None, stdout=target, closed=[0]),
                b"EInOutError", self.io_error("input_closed"))
            target.seek(0)
            self.assertEqual(target.read(), pending)
        with tempfile.TemporaryFile() as target, tempfile.TemporaryDirectory() as folder:
            directory = os.open(folder, os.O_RDONLY)
            try:
                self.assertEqual(location, self.assert_report(
                    run(stdin=directory, stdout=target), b"EInOutError",
                    self.io_error("input_directory")))
            finally:
                os.close(directory)
            target.seek(0)
            self.assertEqual(target.read(), pending)
        read_end, write_end = os.pipe()
        os.close(write_end)
        with os.fdopen(read_end, "rb") as source:
            self.assertNotEqual(location, self.assert_report(
                run(stdin=source, stdout=None, closed=[1]),
                b"EInOutError", self.io_error("output_closed")), "two checks give two locations")

    def test_memory_exhausted_by_one_huge_line(self):
        """Under an address-space limit natively; in the 32-bit address space
        of its own under Wine."""
        if os.environ.get("TARVOMEX_SANITIZED") == "1":
            self.skipTest("the sanitizers reserve more address space than the limit")
        limit = 512 << 20

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        with tempfile.TemporaryFile() as target, subprocess.Popen(
                command(), stdin=subprocess.PIPE, stdout=target, stderr=subprocess.PIPE,
                preexec_fn=None if WINE else limit_address_space) as process:
            chunk = b"m" * (1 << 20)
            try:
                for _ in range(4 << 10):
                    process.stdin.write(chunk)
                process.stdin.close()
            except BrokenPipeError:
                pass
            err = process.stderr.read()
            status = process.wait(timeout=60)
            target.seek(0)
            self.assert_report((status, target.read(), err), b"EOutOfMemory", b"Out of memory.",
                               out=BANNER + PROMPT)


class HostileSetups(ReportChecks, unittest.TestCase):
    """What a parent process or the system can do to the program natively."""

    def setUp(self):
        if WINE:
            self.skipTest("POSIX descriptors, limits and signals")

    def test_reader_leaving_before_the_last_hand_over_is_reported(self):
        read_end, write_end = os.pipe()
        process = subprocess.Popen(command(), stdin=subprocess.PIPE, stdout=write_end,
                                   stderr=subprocess.PIPE)
        os.close(write_end)
        process.stdin.write(TAUNT + b"\n")
        process.stdin.flush()
        received = b""
        while len(received) < 128:
            received += os.read(read_end, 128 - len(received))
        os.close(read_end)
        _, err = process.communicate(b"\n", timeout=60)
        self.assert_report((process.returncode, None, err), b"EInOutError", b"I/O error 32.")
        self.assertEqual(received, (BANNER + PROMPT + b" \r\n" + TRUCE)[:128])

    def test_non_blocking_input_is_waited_for(self):
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        process = subprocess.Popen(command(), stdin=read_end, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        os.close(read_end)
        time.sleep(0.3)
        os.write(write_end, b"late\n" + TAUNT + b"\n\n")
        os.close(write_end)
        out, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, err), (0, b""))
        self.assertTrue(out.endswith(TRUCE + b"\r\n"), out)

    def test_non_blocking_output_that_is_full_for_a_while_is_waited_for(self):
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(write_end, False)
        lines = [b"%d" % n + b"y" * 400 for n in range(21)]
        process = subprocess.Popen(command(), stdin=subprocess.PIPE, stdout=write_end,
                                   stderr=subprocess.PIPE)
        os.close(write_end)
        process.stdin.write(b"".join(line + b"\n" for line in lines) + b"\n")
        process.stdin.close()
        time.sleep(0.3)
        with os.fdopen(read_end, "rb") as source:
            out = source.read()
        with process.stderr:
            err = process.stderr.read()
        self.assertEqual((process.wait(timeout=60), err), (0, b""))
        self.assertIsNotNone(re.fullmatch(dialogue_pattern(lines), out, re.DOTALL))

    def test_memory_exhausted_at_start_up_is_runtime_error_203(self):
        """A data limit that the dynamic loader and the C library live within
        but the runtime's first heap block does not: one line on standard
        output, its terminating zero byte included, and status 203."""
        if EMULATOR or os.environ.get("TARVOMEX_SANITIZED") == "1":
            self.skipTest("the emulator and the sanitizers need more memory than the limit")
        if built_program.PT_INTERP not in built_program.program_header_types(PROGRAM):
            self.skipTest("a fully static program's C library dies with SIGSEGV under the "
                          "limit before the program's code runs")
        # What the loader needs depends on the libraries (a shared C++
        # runtime needs more), so the limit rises a page at a time until the
        # loader hands control to the program, as its own log of its steps
        # tells. Below that it fails to map them (status 127) or, from glibc
        # 2.41 on, dies of SIGSEGV as it does: none of the program's code
        # has run. With more shared libraries (a distribution's build links
        # the editing library's) the window above is narrower.
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "loader")
            env = dict(without_preloads(), LD_DEBUG="files", LD_DEBUG_OUTPUT=log)
            for limit in range(32 << 10, 2 << 20, 4 << 10):
                status, out, err = run(preexec=lambda: resource.setrlimit(resource.RLIMIT_DATA,
                                                                          (limit, limit)),
                                       env=env)
                steps = b""
                for name in os.listdir(folder):
                    with open(os.path.join(folder, name), "rb") as written:
                        steps += written.read()
                    os.remove(os.path.join(folder, name))
                if b"transferring control" in steps:
                    break
        self.assertEqual((status, err), (203, b""), "under a data limit of %d bytes" % limit)
        self.assertRegex(out, rb"\ARuntime error 203 at [0-9A-F]{8,16}\x00\r\n\Z")

    def test_file_size_limit_is_a_write_failure(self):
        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))

        with tempfile.TemporaryFile() as target:
            status, _, err = run(input_bytes=b"a\n" * 22, stdout=target, preexec=limit_file_size)
            target.seek(0)
            written = target.read()
        self.assert_report((status, None, err), b"EInOutError", b"I/O error 27.")
        self.assertEqual((len(written), written[:len(BANNER)]), (100, BANNER))

    def test_system_error_numbers_get_their_texts_and_keep_their_number(self):
        """The read of standard input fails with each errno that has a text
        of its own; errno 100 (ENETDOWN) equals the runtime's code for
        reading beyond the end and must not get that text."""
        if shutil.which("strace") is None:
            self.skipTest("needs strace")
        cases = [("ENOENT", b"File not found."), ("EACCES", b"File access denied."),
                 ("EMFILE", b"Too many open files."), ("ENAMETOOLONG", b"Invalid filename."),
                 ("ENETDOWN", b"I/O error 100.")]
        with tempfile.NamedTemporaryFile() as source:
            source.write(b"line\n")
            source.flush()
            for error, message in cases:
                with self.subTest(error), open(source.name, "rb") as stdin:
                    result = subprocess.run(
                        ["strace", "-f", "-qq", "-o", os.devnull, "-P", source.name,
                         "-e", "trace=read", "-e", "inject=read:error=%s:when=1" % error]
                        + command(), stdin=stdin, capture_output=True, timeout=60)
                    self.assert_report((result.returncode, None, result.stderr), b"EInOutError",
                                       message)

    def failing_report(self, argv, stdin=subprocess.DEVNULL):
        """Runs argv with its output to a pipe whose reader has gone; the
        first line of the report on standard error."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        result = subprocess.run(argv, stdin=stdin, stdout=write_end, stderr=subprocess.PIPE,
                                timeout=60)
        os.close(write_end)
        self.assertEqual(result.returncode, 1, result.stderr)
        return result.stderr.split(b"\r\n")[0]

    def test_module_path_longer_than_260_bytes_still_gives_the_files_name(self):
        """The report names the file, however deep its folder: here the first
        260 bytes of the path end inside a folder's name."""
        with tempfile.TemporaryDirectory() as folder:
            deep = os.path.join(os.path.realpath(folder), "d" * 200, "e" * 100)
            os.makedirs(deep)
            copy = os.path.join(deep, "tarvomex-" + "n" * 60)
            shutil.copy(PROGRAM, copy)
            self.assertRegex(self.failing_report(command(copy)), b"^Exception EInOutError in module "
                             + b"tarvomex-" + b"n" * 60 + rb" at [0-9A-F]{8,}\.$")

    def test_removed_program_file_keeps_its_name(self):
        if EMULATOR:
            self.skipTest("the emulator opens the program only after it has started")
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "tarvomex-copy")
            shutil.copy(PROGRAM, copy)
            read_end, write_end = os.pipe()
            os.close(read_end)
            process = subprocess.Popen(command(copy), stdin=subprocess.PIPE, stdout=write_end,
                                       stderr=subprocess.PIPE)
            os.close(write_end)
            os.remove(copy)
            _, err = process.communicate(b"a\n" * 25, timeout=60)
        self.assertEqual(process.returncode, 1, err)
        self.assertRegex(err, rb"^Exception EInOutError in module tarvomex-copy at [0-9A-F]{8,}\.\r\n")


# Every heap request fails: preloaded, it leaves the program no memory to
# start with.
NO_MEMORY_LIBRARY = r"""
#include <errno.h>
#include <stddef.h>
void *malloc(size_t size) { (void)size; errno = ENOMEM; return NULL; }
void *calloc(size_t count, size_t size) { (void)count; (void)size; errno = ENOMEM; return NULL; }
void *realloc(void *block, size_t size) { (void)block; (void)size; errno = ENOMEM; return NULL; }
void free(void *block) { (void)block; }
"""


ADDR_NO_RANDOMIZE = 0x0040000


def address_space_randomized():
    """Whether programs started from here load at random addresses: the
    system must allow it and this process's personality, which its children
    inherit, must not turn it off (as `setarch -R` does)."""
    with open("/proc/sys/kernel/randomize_va_space") as setting:
        if setting.read().strip() == "0":
            return False
    with open("/proc/self/personality") as personality:
        return not int(personality.read(), 16) & ADDR_NO_RANDOMIZE


class OutOfMemoryAtStart(unittest.TestCase):
    """Memory that runs out before the dialogue: standard output gets the
    run-time error line with its zero byte and CR LF, standard error
    nothing; the address is where the code stood, so it moves with the
    program where the system loads it at random."""

    def setUp(self):
        if WINE or EMULATOR:
            self.skipTest("a preloaded library replaces the heap of a native program only")
        if built_program.PT_INTERP not in built_program.program_header_types(PROGRAM):
            self.skipTest("a fully static program loads no preloaded library")
        if os.environ.get("TARVOMEX_SANITIZED") == "1":
            self.skipTest("the sanitizers keep a heap of their own")
        compiler = shutil.which("cc") or shutil.which("gcc")
        if compiler is None:
            self.skipTest("needs a C compiler for the preloaded library")
        folder = tempfile.mkdtemp(prefix="tarvomex-no-memory-")
        self.addCleanup(shutil.rmtree, folder)
        source, self.library = os.path.join(folder, "no_memory.c"), os.path.join(folder, "no_memory.so")
        with open(source, "w") as text:
            text.write(NO_MEMORY_LIBRARY)
        subprocess.run([compiler, "-shared", "-fPIC", "-o", self.library, source], check=True)

    def start_without_memory(self, prefix=()):
        return subprocess.run(list(prefix) + [PROGRAM], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60,
                              env=dict(os.environ, LD_PRELOAD=self.library))

    def test_the_run_time_error_line(self):
        runs = [self.start_without_memory() for _ in range(3)]
        for stopped in runs:
            self.assertEqual((stopped.returncode, stopped.stderr), (203, b""))
            self.assertRegex(stopped.stdout, rb"\ARuntime error 203 at [0-9A-F]{8,}\x00\r\n\Z")
        addresses = {stopped.stdout[len(b"Runtime error 203 at "):-3] for stopped in runs}
        with open(PROGRAM, "rb") as elf:
            position_independent = elf.read(18)[16] == 3  # ET_DYN
        if position_independent and address_space_randomized():
            self.assertGreater(len(addresses), 1, "the address moves with the program")
        if shutil.which("setarch"):
            fixed = {self.start_without_memory(["setarch", "-R"]).stdout for _ in range(2)}
            self.assertEqual(len(fixed), 1, "one place in the code when the program stays put")


class LocaleNames(unittest.TestCase):
    """A locale named by the environment but not installed, as a remote login
    forwards it, still names UTF-8; so does any locale to a program that has
    no locale data at all. The program sees no locale but the built-in ones."""

    NAMES = [{"LANG": "en_US.UTF-8"}, {"LANG": "ru_RU.UTF-8"}, {"LC_CTYPE": "UTF-8"},
             {"LANG": "de_DE.UTF-8@euro"}, {"LC_ALL": "xx_XX.UTF-8"},
             {"LC_ALL": "", "LC_CTYPE": "", "LANG": "en_GB.utf8"}]

    def setUp(self):
        if WINE:
            self.skipTest("Wine draws its own console on a terminal, converting the bytes")

    def play_threat(self, argv, env):
        """Plays the threat on a raw pseudo-terminal; the screen and the exit status."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                   env=env)
        os.close(slave)
        try:
            received = read_terminal(master, b"> ", 30)
            os.write(master, "Щас как дам по морде!\n".encode("utf-8"))
            received += read_terminal(master, utf8(TRUCE) + b"\r\n", 30)
            os.write(master, b"\n")
            status = process.wait(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stderr.close()
            os.close(master)
        return received, status

    def test_uninstalled_utf8_names_play_in_utf8(self):
        for variables in self.NAMES:
            with self.subTest(**variables):
                screen, status = self.play_threat(without_system_locales(command()),
                                                  environment_with(variables))
                self.assertEqual(screen, utf8(BANNER + PROMPT + b" \r\n" + TRUCE + b"\r\n"))
                self.assertEqual(status, 0)

    def test_a_locale_that_says_nothing_of_its_set_means_utf8(self):
        """No locale, or the plain C or POSIX one, as a fresh container or a
        login that forwards nothing has: the terminal speaks UTF-8, both ways
        (the typed threat only ends the game once read as code page 866)."""
        for variables in ({}, {"LC_ALL": "C"}, {"LANG": "POSIX"},
                          {"LC_ALL": "C", "LANG": "ru_RU.UTF-8"},
                          {"LC_ALL": "", "LC_CTYPE": "", "LANG": ""}):
            with self.subTest(**variables):
                screen, status = self.play_threat(command(), environment_with(variables))
                self.assertEqual(screen, utf8(BANNER + PROMPT + b" \r\n" + TRUCE + b"\r\n"))
                self.assertEqual(status, 0)

    def test_other_names_keep_the_code_page_bytes(self):
        for variables in ({"LANG": "ru_RU.CP866"}, {"LANG": "ru_RU"},
                          {"LC_ALL": "ru_RU.IBM866", "LANG": "ru_RU.UTF-8"}):
            with self.subTest(**variables):
                master, slave = pty.openpty()
                tty.setraw(slave)
                with subprocess.Popen(without_system_locales(command()), stdin=slave,
                                      stdout=slave, env=environment_with(variables)) as process:
                    os.close(slave)
                    received = read_terminal(master, b"> ", 30)
                    process.kill()
                os.close(master)
                self.assertEqual(received, BANNER + PROMPT)

    def test_empty_root_without_locale_data_plays_in_utf8(self):
        """An empty root has no locale data and no /proc: the program still
        plays in UTF-8 and still names itself in a failure report."""
        if EMULATOR:
            self.skipTest("the emulator is not in the empty root")
        if built_program.PT_INTERP in built_program.program_header_types(PROGRAM):
            self.skipTest("only a fully static program runs alone in an empty root")
        if subprocess.run(["unshare", "-r", "true"], capture_output=True).returncode != 0:
            self.skipTest("unshare cannot make a user namespace here")
        with tempfile.TemporaryDirectory() as root:
            shutil.copy(PROGRAM, os.path.join(root, "tarvomex"))
            chrooted = ["unshare", "-r", "chroot", root, "/tarvomex"]
            screen, status = self.play_threat(
                chrooted, {"PATH": os.environ.get("PATH", ""), "LANG": "C.UTF-8"})
            read_end, write_end = os.pipe()
            os.close(read_end)
            failed = subprocess.run(chrooted, stdin=subprocess.DEVNULL, stdout=write_end,
                                    stderr=subprocess.PIPE, timeout=60)
            os.close(write_end)
        self.assertEqual(screen, utf8(BANNER + PROMPT + b" \r\n" + TRUCE + b"\r\n"))
        self.assertEqual(status, 0)
        self.assertEqual(failed.returncode, 1, failed.stderr)
        self.assertRegex(failed.stderr,
                         rb"^Exception EInOutError in module tarvomex at [0-9A-F]{8,}\.\r\n")


class MixedStreams(unittest.TestCase):
    """Under a UTF-8 locale only a stream that is a terminal itself is
    converted: piped input to a terminal, terminal input to a file, and a
    report on the terminal that keeps the module's own bytes."""

    def setUp(self):
        if WINE:
            self.skipTest("Wine draws its own console on a terminal, converting the bytes")
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.env = environment_with({"LC_ALL": "C.UTF-8"}, ["C.UTF-8"])

    def tearDown(self):
        os.close(self.master)
        if self.slave is not None:
            os.close(self.slave)

    def start(self, argv, closed=(), **streams):
        env = self.env
        if closed:
            streams["preexec_fn"], env = closing(closed, env)
        process = subprocess.Popen(argv, env=env, **streams)
        os.close(self.slave)
        self.slave = None
        self.addCleanup(process.wait)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def test_piped_input_keeps_its_bytes_on_a_terminal(self):
        process = self.start(command(), stdin=subprocess.PIPE, stdout=self.slave,
                             stderr=subprocess.DEVNULL)
        process.stdin.write(cp866("привет") + b"\n" + TAUNT + b"\n\n")
        process.stdin.close()
        screen = read_terminal(self.master, utf8(TRUCE) + b"\r\n")
        self.assertIn('Все говорят "привет"'.encode("utf-8"), screen)
        self.assertEqual(process.wait(timeout=60), 0)

    def test_terminal_input_reaches_a_file_as_code_page_bytes(self):
        with tempfile.TemporaryFile() as target:
            process = self.start(command(), stdin=self.slave, stdout=target,
                                 stderr=subprocess.DEVNULL)
            os.write(self.master, "привет\nЩас как дам по морде!\n\n".encode("utf-8"))
            self.assertEqual(process.wait(timeout=60), 0)
            target.seek(0)
            self.assertIsNotNone(re.fullmatch(
                re.escape(BANNER) + turn_pattern(echo_pattern(cp866("привет")))
                + turn_pattern(re.escape(TRUCE)), target.read(), re.DOTALL))

    def test_report_on_the_terminal_names_a_cyrillic_module_in_its_own_bytes(self):
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "слон")
            shutil.copy(PROGRAM, copy)
            process = self.start(command(copy), stdin=None, stdout=self.slave, stderr=self.slave,
                                 closed=[0])
            screen = read_terminal(self.master, b"I/O error 9.\r\n\r\n")
            self.assertEqual(process.wait(timeout=60), 1)
        self.assertRegex(screen, "Exception EInOutError in module слон at ".encode("utf-8"))


class Utf8CookedTerminal(TerminalSession):
    """A terminal in its usual line mode under a UTF-8 locale, where Ctrl+D
    is the end of input."""

    LOCALE = "C.UTF-8"

    def prepare(self, slave):
        attributes = termios.tcgetattr(slave)
        attributes[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attributes)

    def test_end_of_input_after_part_of_a_character_still_ends_the_line(self):
        self.read_until(b"> ", seconds=20)
        # Half of a two-byte character; the first Ctrl+D hands it over,
        # the second is the end of input, which ends the line "?".
        os.write(self.master, b"\xd0\x04\x04")
        self.read_until(b"> ", seconds=20)
        self.assertIn(utf8(OPENING) + b'?"', self.received)

    def test_end_of_input_on_the_last_turn_ends_the_game_without_the_final_wait(self):
        """Twenty answers, then Ctrl+D on an empty line: the bare demand, and
        the end of input still stands for the final wait, as at a file's end."""
        os.write(self.master, b"a\n" * 20 + b"\x04")
        self.assertEqual(self.process.wait(timeout=60), 0)
        # The terminal adds a CR of its own to each line end.
        self.read_until(b">  \r\r\n" + utf8(BUY) + b"\r\r\n", seconds=20)
        self.assertEqual(self.received.count(b"> "), 21)


if __name__ == "__main__":
    built_program.main(sys.modules[__name__])
