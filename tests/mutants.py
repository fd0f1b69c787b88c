#!/usr/bin/env python3
"""Plants each fault of a set, one at a time, in scratch copies of this tree,
builds, runs the tests over it, and reports the faults that no test caught.
A fault is a realistic slip (a flipped condition, a dropped retry, a swapped
stream) in src/console or src/conversation, or in the page's script (web/),
which the page's tests judge in the three browser engines. The copies are made in a
temporary folder, one per job, each with its own build; this tree is never
changed.

    tests/mutants.py [--jobs 3] [--only WORD ...] [--list]

A fault left alive on purpose names why in `alive`; a fault that the
compiler must refuse names why in `refused`. Any other survivor, a fault
whose text no longer matches the source, a fault that does not build
though it should, or one that builds though it should not, makes the exit
status 1.
"""

import argparse
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Each kind of build: its configure options ({tree} is the scratch copy) and
# the tests that judge it (a ctest name pattern; a kind not listed runs them all).
BUILD_OPTIONS = {
    "default": ["-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
    "fallbacks": ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTARVOMEX_POSIX_FALLBACKS=ON"],
    # The Win32 platform cross-built, judged by its unit tests under Wine.
    "windows": ["-DCMAKE_TOOLCHAIN_FILE={tree}/cmake/mingw-i686.cmake", "-DCMAKE_BUILD_TYPE=Release"],
    # The page, built as the web preset builds it, judged by its tests in
    # Chromium, Firefox and WebKit.
    "web": ["-DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake",
            "-DCMAKE_BUILD_TYPE=MinSizeRel"],
}
TESTS_OF = {"windows": "^win32_platform", "web": "^web_page_"}
# What a kind's build and tests need in their environment, as its preset sets it.
ENVIRONMENT_OF = {"web": {"NODE_PATH": "/usr/share/nodejs"}}
# A test's time limit, in seconds: a browser plays the page's whole suite.
TIMEOUT_OF = {"web": 600}


@dataclass
class Fault:
    path: str  # under src/, or under web/ for the page's own files
    what: str
    before: str  # must occur exactly once in the file
    after: str
    build: str = "default"
    alive: str = ""  # why no test can catch it, for a fault left alive on purpose
    refused: str = ""  # why it cannot compile, for a fault the build itself rules out


def faults():
    S, P, L, D = ("console/streams.cc", "console/platform_posix.cc",
                  "console/platform_posix_linux.cc", "console/platform_posix_dladdr.cc")
    R, F, C, T = ("console/runtime.cc", "console/failures.cc", "conversation/conversation.cc",
                  "console/terminal_text.cc")
    W, E = "console/platform_win32.cc", "console/line_editor_libedit.cc"
    PAGE = "web/page.js"
    return [
        # The console streams.
        Fault(S, "pending bytes kept after a hand-over",
              "  ConsoleOut.Pending = 0;\n  if (error != 0)", "  if (error != 0)"),
        Fault(S, "a failed write's code marked as the runtime's",
              "if (error != 0) SetIoError(error, IoErrorOrigin::Platform);",
              "if (error != 0) SetIoError(error, IoErrorOrigin::Runtime);"),
        Fault(S, "output of unknown kind not closed", "    platform.Close(handle);\n", ""),
        Fault(S, "output of unknown kind taken as a device",
              "  if (kind == FileKind::Unknown) {", "  if (false) {"),
        Fault(S, "every output taken as a device",
              "ConsoleOut.IsDevice = kind == FileKind::CharDevice;", "ConsoleOut.IsDevice = true;"),
        Fault(S, "missing output reported as missing input",
              "  if (handle == InvalidHandle) {\n    SetIoError(OutputNotOpen",
              "  if (handle == InvalidHandle) {\n    SetIoError(InputNotOpen"),
        Fault(S, "missing input reported as missing output",
              "    SetIoError(InputNotOpen, IoErrorOrigin::Runtime);",
              "    SetIoError(OutputNotOpen, IoErrorOrigin::Runtime);"),
        Fault(S, "CR not looked for in the scan of a line",
              "FindFirstOf<LF, CR, EndOfInputMark>(begin, end)",
              "FindFirstOf<LF, EndOfInputMark>(begin, end)"),
        Fault(S, "a block tested for its first byte of interest only",
              "((block == Wanted) | ...)", "((block == Wanted) & ...)"),
        Fault(S, "CR not looked for byte by byte",
              "byte == LF || byte == CR || byte == EndOfInputMark", "byte == LF || byte == EndOfInputMark"),
        Fault(S, "only the first half of a block tested", "if ((halves[0] | halves[1]) != 0) break;",
              "if (halves[0] != 0) break;"),
        Fault(S, "the bytes after a dropped CR not moved down", "*kept++ = *stop;", "++kept;"),
        Fault(S, "Ctrl+Z consumed, so the end is not seen again",
              "  if (byte == EndOfInputMark) return EndOfInput;",
              "  if (byte == EndOfInputMark) {\n    ++ConsoleIn.ReadPos;\n    return EndOfInput;\n  }"),
        Fault(S, "a failed read sets no code",
              "      SetIoError(error, IoErrorOrigin::Platform);\n      return EndOfInput;",
              "      return EndOfInput;"),
        Fault(S, "the end of input leaves no mark",
              "      ConsoleIn.Buffer[0] = EndOfInputMark;\n      count = 1;",
              "      ConsoleIn.Buffer[0] = ' ';\n      count = 1;"),
        Fault(S, "the line end taken into the line",
              "*stop == EndOfInputMark ? position + 1 : position;", "position + 1;"),
        Fault(S, "a CR before a CR ends the line",
              "!(stop + 1 < end && stop[1] == LF)", "!(stop + 1 < end && stop[1] == CR)"),
        Fault(S, "a lone CR ends the line",
              "while (stop != end && *stop == CR && !(stop + 1 < end && stop[1] == LF))",
              "while (false)"),
        Fault(S, "a Ctrl+Z in a line left unread",
              "*stop == EndOfInputMark ? position + 1 : position;", "position;"),
        Fault(S, "text that exactly fills the buffer kept", "if (free > text.size())",
              "if (free >= text.size())"),
        Fault(S, "a byte handed over one early",
              "if (ConsoleOut.Pending == StreamBufferSize && !HandOver()) return;",
              "if (ConsoleOut.Pending == StreamBufferSize - 1 && !HandOver()) return;"),
        Fault(S, "line end without CR", 'WriteText("\\r\\n");\n  FlushOut();',
              'WriteText("\\n");\n  FlushOut();'),
        Fault(S, "line end without a flush", 'WriteText("\\r\\n");\n  FlushOut();',
              'WriteText("\\r\\n");'),
        Fault(S, "a pipe flushed at every line",
              "if (ConsoleOut.IsOpen && ConsoleOut.IsDevice) HandOver();",
              "if (ConsoleOut.IsOpen) HandOver();"),
        Fault(S, "drain does nothing", "void DrainOut() {\n  if (ConsoleOut.IsOpen) HandOver();\n}",
              "void DrainOut() {}"),
        Fault(S, "the first code wins over later ones", "  IoErrorCode = code;\n",
              "  if (IoErrorCode == 0 || code == 0) IoErrorCode = code;\n"),
        Fault(S, "the check names no location",
              "RaiseRunError(RunErrorKind::Io, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));",
              "RaiseRunError(RunErrorKind::Io, 0);"),
        Fault(S, "input stays open across a reset", "  ConsoleIn.IsOpen = false;\n}", "}"),
        Fault(S, "the final wait's skip runs past a 0x1A",
              "FindFirstOf<LF, EndOfInputMark>(buffer + ConsoleIn.ReadPos, end)",
              "FindFirstOf<LF>(buffer + ConsoleIn.ReadPos, end)"),
        Fault(S, "the skip leaves the LF it found unread", "(*stop == LF ? 1 : 0)", "0"),
        Fault(S, "SkipLine runs past LF to the end", "FindFirstOf<LF, EndOfInputMark>(buffer",
              "FindFirstOf<EndOfInputMark>(buffer"),
        Fault(S, "a new fill's first byte taken unscanned",
              "  // Put the first byte of the new fill back and scan it with the rest.\n  --ConsoleIn.ReadPos;\n",
              ""),

        # The POSIX platform.
        Fault(P, "interruptions not retried", "    if (error == EINTR) continue;\n", ""),
        Fault(P, "a descriptor that is not ready spun on, not waited for",
              "    if (const std::int32_t waitError = WaitUntilReady(descriptor, readyFor)) return waitError;\n",
              ""),
        Fault(P, "an interrupted wait is a failure",
              "    if (errno != EINTR) return errno;", "    return errno;"),
        Fault(P, "a read waits to write", "descriptor, POLLIN, [&]", "descriptor, POLLOUT, [&]"),
        Fault(P, "a write waits to read", "descriptor, POLLOUT,\n", "descriptor, POLLIN,\n"),
        Fault("console/platform.h", "a write that takes nothing retried for ever",
              "    if (written == 0) return tookNone;\n", ""),
        Fault("console/platform.h", "a partial write offered again from the start", "    units += written;\n", ""),
        Fault(P, "SIGPIPE ends the process", "  IgnoreSignal(SIGPIPE);\n", ""),
        Fault(P, "SIGXFSZ ends the process", "  IgnoreSignal(SIGXFSZ);\n", ""),
        Fault(P, "signals set to their default", "ignore.sa_handler = SIG_IGN;",
              "ignore.sa_handler = SIG_DFL;"),
        Fault(P, "input converted because the output is a terminal",
              "if (inputIsTerminal_) fromTerminal_", "if (outputIsTerminal) fromTerminal_"),
        Fault(P, "output converted because the input is a terminal",
              "if (outputIsTerminal) toTerminal_", "if (inputIsTerminal_) toTerminal_"),
        Fault(P, "conversion only with both streams on a terminal",
              "if (inputIsTerminal_ || outputIsTerminal) {", "if (inputIsTerminal_ && outputIsTerminal) {"),
        Fault(P, "the locale read over pipes and files too",
              "if (inputIsTerminal_ || outputIsTerminal) {", "if (true) {"),
        Fault("console/locale_name.cc", "an empty locale variable decides",
              "if (name != nullptr && *name != '\\0') return", "if (name != nullptr) return"),
        Fault("console/locale_name.cc", "LANG before LC_ALL", '{"LC_ALL", "LC_CTYPE", "LANG"}',
              '{"LANG", "LC_CTYPE", "LC_ALL"}'),
        Fault("console/locale_name.cc", "a known locale's character set ignored",
              "knownLocale != nullptr ? CharacterSetNamed(knownCodeset) : ", ""),
        Fault("console/locale_name.cc", "the POSIX locale keeps the bytes",
              'name == "C" || name == "POSIX"', 'name == "C"'),
        Fault("console/locale_name.cc", "no locale named keeps the bytes",
              "if (name == nullptr || IsPlainLocale(name))", "if (name != nullptr && IsPlainLocale(name))"),
        Fault(P, "standard error converted with standard output",
              "if (descriptor != STDOUT_FILENO) {\n    editor_",
              "if (descriptor == STDIN_FILENO) {\n    editor_"),
        Fault(P, "every file taken as a pipe",
              "S_ISCHR(status.st_mode) ? FileKind::CharDevice : FileKind::Other", "FileKind::Other"),
        Fault(P, "reports written to standard output",
              "case StdStream::Error: return STDERR_FILENO;", "case StdStream::Error: return STDOUT_FILENO;"),
        Fault(P, "close does not reach the system",
              "{ SystemCalls.close(static_cast<int>(handle)); }", "{ static_cast<void>(handle); }"),
        Fault(P, "the counter read from the wall clock",
              "SystemCalls.clock_gettime(CLOCK_MONOTONIC, &now)",
              "SystemCalls.clock_gettime(CLOCK_REALTIME, &now)"),
        Fault(P, "a failed counter read taken as a reading",
              "if (SystemCalls.clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;",
              "SystemCalls.clock_gettime(CLOCK_MONOTONIC, &now);"),
        Fault(P, "ticks in microseconds", "Scaled(sinceStart, 1000u)", "Scaled(sinceStart, 1000000u)"),
        Fault(P, "the own module named by the loader",
              "  if (moduleStart == OwnModuleStart()) return OwnProgramPath(OwnCode(), path);\n", ""),
        Fault("console/platform.cc", "a module path that fills its buffer terminated beyond it",
              "if (length >= ModulePathBufferSize)", "if (length > ModulePathBufferSize)"),
        Fault(P, "every exit a success", "SystemCalls._exit(status);", "SystemCalls._exit(0);"),
        Fault(P, "isatty and close swapped in the table",
              "TARVOMEX_SYSTEM_CALL(isatty),\n          TARVOMEX_SYSTEM_CALL(fstat),\n"
              "          TARVOMEX_SYSTEM_CALL(close),",
              "TARVOMEX_SYSTEM_CALL(close),\n          TARVOMEX_SYSTEM_CALL(fstat),\n"
              "          TARVOMEX_SYSTEM_CALL(isatty),",
              refused="the table's entries are filled by name, in the order of its fields"),
        Fault(P, "a long module path keeps its start, cutting the file's name",
              "    source += length - (ModulePathBufferSize - 1);\n", ""),

        # The Linux part.
        Fault(L, "the byte after a segment counted in it",
              "search.address - begin < segment.p_memsz", "search.address - begin <= segment.p_memsz"),
        Fault(L, "every program header taken as a segment", "    if (segment.p_type != PT_LOAD) continue;\n",
              ""),
        Fault(L, "a module's start not rounded to its page", "lowest & ~(pageSize - 1)", "lowest"),
        Fault(L, "a module found by none of its segments", "  if (!holds) return 0;", "  if (holds) return 0;"),
        Fault(L, "the removed file's mark kept", "  return length - mark.size();", "  return length;"),
        Fault(L, "the mark dropped from a name that has it",
              "running.st_ino == named.st_ino", "running.st_ino != named.st_ino"),
        Fault(L, "without /proc, no path",
              "return CopyModulePathEnd(reinterpret_cast<const char*>(LinuxCalls.getauxval(AT_EXECFN)), path);",
              "return CopyModulePathEnd(nullptr, path);"),
        Fault(L, "readlink offered a byte beyond the buffer",
              "LinuxCalls.readlink(RunningProgram, whole, sizeof whole)",
              "LinuxCalls.readlink(RunningProgram, whole, sizeof whole + 1)"),
        Fault(L, "a path that fills readlink's room taken as whole",
              " || static_cast<std::size_t>(got) >= sizeof whole", ""),
        Fault(L, "ticks without the time suspended", "SinceStartClock = CLOCK_BOOTTIME",
              "SinceStartClock = CLOCK_MONOTONIC",
              alive="the clocks part only after a suspend, and the ticks only seed the draw"),

        # The dladdr part, built as for another system.
        Fault(D, "the loader's path dropped", "info.dli_fbase), info.dli_fname};",
              "info.dli_fbase), nullptr};", build="fallbacks"),
        Fault(D, "a failed dladdr taken as an answer", "&info) == 0) return false;",
              "&info) != 0) return false;", build="fallbacks"),
        Fault(D, "ticks from the wall clock", "SinceStartClock = CLOCK_MONOTONIC",
              "SinceStartClock = CLOCK_REALTIME", build="fallbacks",
              alive="the ticks only seed the draw where no counter can be read"),

        # The Win32 platform, cross-built and tested under Wine.
        Fault(W, "a broken pipe a failure, not the end of input",
              "if (error != ERROR_BROKEN_PIPE) return error;", "if (error != ERROR_NO_DATA) return error;",
              build="windows"),
        Fault("console/platform.cc", "a module path that fills its buffer terminated beyond it, on Windows",
              "if (length >= ModulePathBufferSize)", "if (length > ModulePathBufferSize)", build="windows"),
        Fault(W, "the console asked for bytes, not characters",
              "Win32Calls.ReadConsoleW(convertedInput_, units, room, &read,",
              "Win32Calls.ReadConsoleW(convertedInput_, units, static_cast<DWORD>(room * sizeof(char16_t)), &read,",
              build="windows"),
        Fault(W, "the report's module name not converted for the console",
              "{ Win32Calls.CharToOemA(text, text); }", "{ static_cast<void>(text); }", build="windows"),
        Fault("console/platform.h", "a write that takes nothing retried for ever, on Windows",
              "    if (written == 0) return tookNone;\n", "", build="windows"),
        Fault("console/platform.h", "a partial write offered again from the start, on Windows",
              "    units += written;\n", "", build="windows"),
        Fault(W, "a character device taken as a file, on Windows",
              "case FILE_TYPE_CHAR: return FileKind::CharDevice;", "case FILE_TYPE_CHAR: return FileKind::Other;",
              build="windows"),
        Fault(W, "a console of code page 866 spoken to in Unicode",
              "Win32Calls.GetConsoleCP() != DosCyrillic", "Win32Calls.GetConsoleCP() != 0", build="windows"),
        Fault(W, "the input's code page asked of the output",
              "Win32Calls.GetConsoleCP() != DosCyrillic", "Win32Calls.GetConsoleOutputCP() != DosCyrillic",
              build="windows"),
        Fault(W, "the two code pages swapped in the table",
              "TARVOMEX_SYSTEM_CALL(GetConsoleCP),\n          TARVOMEX_SYSTEM_CALL(GetConsoleOutputCP),",
              "TARVOMEX_SYSTEM_CALL(GetConsoleOutputCP),\n          TARVOMEX_SYSTEM_CALL(GetConsoleCP),",
              build="windows", refused="the table's entries are filled by name, in the order of its fields"),
        Fault(W, "only success or failure as exit status",
              "Win32Calls.ExitProcess(static_cast<UINT>(status));", "Win32Calls.ExitProcess(status != 0);",
              build="windows"),
        Fault(W, "a failed counter read taken as a reading, on Windows",
              "if (!Win32Calls.QueryPerformanceCounter(&now)) return false;",
              "Win32Calls.QueryPerformanceCounter(&now);", build="windows"),
        Fault(W, "memory that is not committed taken as a module's",
              "0 ||\n      region.State != MEM_COMMIT)", "0)", build="windows"),
        Fault(W, "standard error taken from standard output",
              "                                                    : STD_ERROR_HANDLE;",
              "                                                    : STD_OUTPUT_HANDLE;", build="windows"),

        # The runtime.
        Fault(R, "a location shown from address 0", "shownLocation = location - moduleStart;",
              "shownLocation = location;"),
        Fault(R, "a location of 0 shown less 4096", "location == 0 ? 0 : location - OwnCodeOffset",
              "location - OwnCodeOffset"),
        Fault(R, "the module name cut at a backslash everywhere",
              "moduleName.rfind(platform.PathSeparator()) + 1", "moduleName.rfind('\\\\') + 1"),
        Fault(R, "the report before the pending dialogue",
              "  DrainOut();\n  IoCheck();\n  platform.ToConsoleCodePage", "  IoCheck();\n  platform.ToConsoleCodePage"),
        Fault(R, "a failed drain before the report not reported",
              "  DrainOut();\n  IoCheck();\n  platform.ToConsoleCodePage", "  DrainOut();\n  platform.ToConsoleCodePage"),
        Fault(R, "the report written to standard output",
              "WriteUnchecked(StdStream::Error, report.text, report.size);",
              "WriteUnchecked(StdStream::Output, report.text, report.size);"),
        Fault(R, "a report without the console flag",
              "  if (!ConsoleFlag) return;\n  // Pending dialogue", "  // Pending dialogue"),
        Fault(R, "a failure without a report hook exits with 1", "  StopProgram(217);", "  StopProgram(1);"),
        Fault(R, "a reported failure exits with 0", "  ReportFailure(failure, location);\n  StopProgram(1);",
              "  ReportFailure(failure, location);\n  StopProgram(0);"),
        Fault(R, "the whole code as run-time error number", "203 : IoErrorCode & 0xFF", "203 : IoErrorCode"),
        Fault(R, "the last output's failure not reported",
              "    DrainOut();\n    IoCheck();\n    StopProgram(0);", "    IoCheck();\n    StopProgram(0);"),
        Fault(R, "layers go down in the order they came up",
              "  while (InitializedLayers > 0) Layers[--InitializedLayers].finalize();",
              "  for (int index = 0; index < InitializedLayers; ++index) Layers[index].finalize();\n"
              "  InitializedLayers = 0;"),
        Fault(R, "the process not prepared", "  platform.PrepareProcess();\n", ""),
        Fault(R, "the run-time error line without its line end",
              '  WriteUnchecked(StdStream::Output, "\\r\\n", 2);\n}', "}"),
        Fault(R, "the failure kinds swapped", "Exception* failure = kind == RunErrorKind::OutOfMemory",
              "Exception* failure = kind == RunErrorKind::Io"),

        # The failure texts.
        Fault(F, "not found and access denied swapped",
              '{fileErrors.notFound, "File not found"}', '{fileErrors.notFound, "File access denied"}'),
        Fault(F, "access denied said as not found",
              '{fileErrors.accessDenied, "File access denied"}', '{fileErrors.accessDenied, "File not found"}'),
        Fault(F, "a runtime code given a file text", "if (fromPlatform)\n",
              "if (true)\n"),
        Fault(F, "a system number given the runtime's text", "if (!fromPlatform)\n",
              "if (true)\n"),
        Fault(F, "a period after a message that has one", "message.back() != '.'", "true"),
        Fault(F, "no room kept for the terminating zero", "limit_(capacity - 1)", "limit_(capacity)"),
        Fault(F, "locations with seven digits", "Digits(value, 16, 8, '0')", "Digits(value, 16, 7, '0')"),
        Fault(F, "the run-time error line without its zero byte", "line.size = text.size() + 1;",
              "line.size = text.size();"),
        Fault(F, "the status one column early", "Digits(static_cast<unsigned>(status), 10, 4, ' ')",
              "Digits(static_cast<unsigned>(status), 10, 3, ' ')"),
        Fault(F, "a negative code without its sign", '"I/O error -"', '"I/O error "'),

        # Memory and strings.
        Fault("console/memory.cc", "a request of 0 bytes passed on", "size == 0 ? 1 : size", "size"),
        Fault("console/byte_string.cc", "a string grown byte by byte",
              "Reserve(needed > capacity_ * 2 ? needed : capacity_ * 2)", "Reserve(needed)",
              alive="only slower: the growth is measured by the long-line benchmark, not a test"),
        Fault("console/byte_string.cc", "a composed string not cleared first", "  target.Clear();\n", ""),

        # The dialogue.
        Fault(C, "20 turns", "LastTurnIndex = 20;", "LastTurnIndex = 19;"),
        Fault(C, "the insistent echo on another draw", "InsistentDraw = 2;", "InsistentDraw = 3;"),
        Fault(C, "five spaces not blank", "line.size() <= 5", "line.size() < 5"),
        Fault(C, "the last turn gives up late", "if (TurnIndex >= LastTurnIndex) return FedUpReply;",
              "if (TurnIndex > LastTurnIndex) return FedUpReply;"),
        Fault(C, "no wait for Enter after the dialogue", "  SkipLine();\n  IoCheck();\n}\n", "}\n"),
        Fault(C, "the dialogue goes on after the truce", "      IoCheck();\n      break;", "      IoCheck();"),
        Fault(C, "the last reply's line end written without its flush",
              "insistEcho, plainEcho));\n    EndLine();", "insistEcho, plainEcho));\n    WriteText(\"\\r\\n\");"),
        Fault(C, "the closings swapped", "Compose(plainEcho, EchoOpening, line, PlainClosing);",
              "Compose(plainEcho, EchoOpening, line, InsistClosing);"),
        Fault(C, "no reseed before the draw", "    ReseedFromClock();\n", ""),
        Fault(C, "a draw below 3", "DrawBelow(4)", "DrawBelow(3)"),
        Fault(C, "the prompt left pending", "    WriteText(PromptMark);\n    FlushOut();",
              "    WriteText(PromptMark);"),
        Fault("conversation/reply_draw.cc", "the generator's increment dropped",
              "RandomState * 0x08088405u + 1u", "RandomState * 0x08088405u"),
        Fault("conversation/reply_draw.cc", "the draw scaled from 31 bits", ">> 32)", ">> 31)"),
        Fault("conversation/reply_draw.cc", "the seed from the counter's high half",
              "static_cast<std::uint32_t>(count)", "static_cast<std::uint32_t>(count >> 32)"),

        # Conversion for a Unicode terminal.
        Fault(T, "a two-byte UTF-8 lead shifted wrong", "0xC0 | (character >> 6)", "0xC0 | (character >> 5)"),
        Fault(T, "no letter waits for a mark", "  if (TakesMark(character))\n", "  if (false)\n"),
        Fault(T, "a held letter lost at the end", "  if (held_ != 0) *out++ = ToCp866(held_);\n", ""),
        Fault(T, "a high surrogate not held for its pair",
              "  if (high)\n    highSurrogate_ = unit;\n  else\n    out[made++] = low ? IllFormed : unit;",
              "  out[made++] = high || low ? IllFormed : unit;"),
        Fault("console/terminal_text.h", "no room left for what held input adds",
              "capacity - static_cast<std::uint32_t>(converter_.Held())", "capacity"),
        Fault("console/terminal_text.h", "the end that let held input out is lost",
              "endAfterHeld_ = count > 0;", "endAfterHeld_ = false;"),
        Fault("console/terminal_text.h", "a piece for a single-byte terminal cut one byte short",
              "return std::size_t{count};", "return std::size_t{count - 1};"),
        Fault("console/terminal_text.h", "a piece for a terminal written twice",
              "    bytes += piece;\n    size -= piece;\n", "    size -= piece;\n"),
        # Control bytes shown to a terminal, never obeyed.
        Fault("console/control_glyphs.h", "Escape let through to a terminal",
              "return byte < 0x20 && byte != '\\t'", "return byte < 0x1B && byte != '\\t'"),
        Fault("console/control_glyphs.h", "Delete let through to a terminal",
              "  if (byte == Delete) return true;\n", ""),
        Fault("console/control_glyphs.h", "the bell let through as a harmless control",
              "byte != '\\r' && byte != '\\b'", "byte != '\\r' && byte != '\\b' && byte != '\\a'"),
        Fault("console/control_glyphs.h", "the arrows of 0x1A and 0x1B swapped",
              "U'→', U'←'", "U'←', U'→'"),
        Fault("console/control_glyphs.h", "Delete shown by the picture of 0x1F",
              "control == Delete ? DeleteGlyph : LowControlGlyphs[control]",
              "LowControlGlyphs[control & 0x1F]"),
        Fault(T, "a UTF-8 terminal given the control bytes raw",
              "TerminalObeys(byte) ? ControlGlyph(byte) : Cp866Character(byte)",
              "Cp866Character(byte)"),
        Fault(T, "a picture a single-byte set has taken one byte off",
              "if (upperHalf[index] == character) return static_cast<std::uint8_t>(0x80 + index);",
              "if (upperHalf[index] == character) return static_cast<std::uint8_t>(0x81 + index);"),
        Fault("console/terminal_text.h", "a single-byte terminal given the control bytes raw",
              "    if (TerminalObeys(byte)) return shownControls_->ByteFor(byte);\n", ""),
        Fault("console/terminal_text.h", "Delete's byte taken from the table's first entry",
              "control == Delete ? DeleteIndex : control", "control == Delete ? 0 : control"),
        # What a terminal holds typed ahead when the program ends.
        Fault(P, "type-ahead discarded only after a normal end",
              "  if (inputIsTerminal_) SystemCalls.tcflush", "  if (inputIsTerminal_ && status == 0) SystemCalls.tcflush"),
        Fault(P, "type-ahead left to the shell", "  if (inputIsTerminal_) SystemCalls.tcflush(STDIN_FILENO, TCIFLUSH);\n", ""),
        Fault(P, "the terminal's output discarded instead of its input", "TCIFLUSH", "TCOFLUSH"),
        Fault(P, "input that is no terminal flushed too",
              "  if (inputIsTerminal_) SystemCalls.tcflush", "  SystemCalls.tcflush"),
        Fault("console/utf8_decoder.h", "overlong three-byte forms taken",
              "      if (byte == 0xE0) lowest_ = 0xA0;\n", ""),
        Fault("console/utf8_decoder.h", "overlong two-byte leads taken",
              "byte >= 0xC2 && byte <= 0xDF", "byte >= 0xC0 && byte <= 0xDF"),
        Fault("console/utf8_decoder.h", "leads up to F7 taken, beyond U+10FFFF",
              "byte >= 0xF0 && byte <= 0xF4", "byte >= 0xF0 && byte <= 0xF7"),
        Fault("console/locale_name.cc", "a modifier kept in the character set",
              "charset.remove_suffix(charset.size() - at);", "charset.remove_suffix(0);"),
        Fault("console/locale_name.cc", "'_' not passed over in a name",
              "character == '-' || character == '_'", "character == '-'"),
        Fault("console/code_page_866.h", "the last byte of the code page never found",
              "for (int index = 0; index < 128; ++index)", "for (int index = 0; index < 127; ++index)"),

        # The page.
        Fault(PAGE, "the oldest lines kept for Up, not the newest",
              ".slice(-KEPT_HISTORY)", ".slice(0, KEPT_HISTORY)", build="web"),
        Fault(PAGE, "an empty answer recalled by Up",
              "if (text) state.history.push(text);", "state.history.push(text);", build="web"),
        Fault(PAGE, "a paste over a selection keeps the selection",
              "const after = field.value.slice(field.selectionEnd);",
              "const after = field.value.slice(field.selectionStart);", build="web"),
        Fault(PAGE, "an Enter inside a composition sends the half-typed word",
              "event.metaKey || event.isComposing || event.keyCode", "event.metaKey || event.keyCode",
              build="web"),
        Fault(PAGE, "an idle tab writes its older game back as it closes",
              "if (!storage || !session || !state.changed) return;",
              "if (!storage || !session) return;", build="web"),
        Fault(PAGE, "another tab's erase not heard", "&& event.newValue === null) forgetAll();",
              "&& event.oldValue === null) forgetAll();", build="web"),
        Fault(PAGE, "the sandbox of a host's header not looked for",
              "    document.domain = document.domain;\n", "", build="web"),
        Fault(PAGE, "the newest line brought into view in the host page too",
              "  if (below > 0) window.scrollBy(0, below);",
              "  if (below > 0) entry.scrollIntoView({ block: \"nearest\" });", build="web"),
        Fault(PAGE, "the field takes the focus from a host page",
              "if (window === top || document.hasFocus()) field.focus", "field.focus", build="web"),
        Fault(PAGE, "a game of another version replayed",
              "if (kept.module === document.documentElement.dataset.module || kept.game?.ending)",
              "if (kept.module !== undefined || kept.game?.ending)", build="web"),
        Fault(PAGE, "a host's refusal of WebAssembly read from the wrong field",
              "if (/wasm/.test(event.blockedURI))", "if (/wasm/.test(event.violatedDirective))", build="web"),
        Fault(PAGE, "the text for a page without scripts shown as it loads",
              'document.documentElement.classList.add("scripted");\n', "", build="web"),
        Fault(PAGE, "the erase button erases at its first press", "  if (!state.forgetAsked) {",
              "  if (false) {", build="web"),
        Fault("web/page.css", "the field and the turn line scroll away with the transcript",
              "#dock { position: sticky;", "#dock { position: static;", build="web"),
        Fault("web/page.css", "a phone's buttons at the text's height",
              "  #line, button { min-height: 44px; }", "  #line { min-height: 44px; }", build="web"),
        Fault(PAGE, "blank lines after a block's words left inside its live region",
              '  while (block.lastElementChild?.hasAttribute("aria-hidden")) block.after(block.lastElementChild);\n',
              "", build="web"),
        Fault(PAGE, "a game too large for the storage kept with its long lines whole",
              'text.length > KEPT_LINE_LIMIT ? text.slice(0, KEPT_LINE_LIMIT) + "…" : text', "text",
              build="web"),
        # The line editor on a terminal.
        Fault(E, "the modes not given back on an ending signal",
              "void OnEndingSignal(int signal) {\n  GiveModesBack();\n",
              "void OnEndingSignal(int signal) {\n"),
        Fault(E, "the modes not given back after a line",
              "  inLine = 0;\n  EditorCalls.tcsetattr(STDIN_FILENO, TCSADRAIN, &modesAsFound);\n",
              "  inLine = 0;\n"),
        Fault(E, "the editing modes not set again when continued",
              "    EditorCalls.tcsetattr(STDIN_FILENO, TCSANOW, &editingModes);\n", ""),
        Fault(E, "the player's editor configuration read",
              "  HandleSignals();\n  editor_ = editor;",
              "  el_source(editor, nullptr);\n  HandleSignals();\n  editor_ = editor;"),
        Fault(E, "a terminal with no description edited",
              "if (EditorCalls.tgetent(entry, terminal) != 1)",
              "if (EditorCalls.tgetent(entry, terminal) == -1)"),
        Fault(E, "a terminal that cannot move back edited",
              'return EditorCalls.tgetstr("le", &free) != nullptr;', "return true;"),
        Fault(E, "a line remembered without its first letter",
              "&event, H_ENTER, line);", "&event, H_ENTER, line + 1);"),
        Fault(E, "the edited line handed out without its line end",
              "lineLeft_ = static_cast<std::size_t>(count);",
              "lineLeft_ = static_cast<std::size_t>(count - 1);"),
        Fault("console/line_editor_posix.cc", "a held prompt kept after it was shown",
              "  held_ = 0;\n  return write(", "  return write("),
        Fault(E, "the held prompt not taken as the line's",
              "  prompt_[held_] = '\\0';\n  held_ = 0;\n", "  prompt_[0] = '\\0';\n"),
    ]


def environment(kind):
    return {**os.environ, **ENVIRONMENT_OF.get(kind, {})}


def scratch_files():
    """The files of this tree that git knows or would add, as a scratch copy
    takes them (uncommitted changes included)."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=SOURCE, capture_output=True, check=True).stdout
    return [name for name in listed.decode().split("\0") if name and os.path.isfile(
        os.path.join(SOURCE, name))]


class Worker:
    """A scratch copy with a build of each kind it has been asked for."""

    def __init__(self, folder, files):
        self.tree = os.path.join(folder, "tree")
        for name in files:
            target = os.path.join(self.tree, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, name), target)
        self.builds = {}
        self.folder = folder

    def build(self, kind):
        """The build folder of `kind`, configured on first use."""
        if kind not in self.builds:
            folder = os.path.join(self.folder, "build-" + kind)
            options = [option.format(tree=self.tree) for option in BUILD_OPTIONS[kind]]
            subprocess.run(["cmake", "-S", self.tree, "-B", folder, "-G", "Ninja"] + options,
                           capture_output=True, check=True, env=environment(kind))
            self.builds[kind] = folder
        return self.builds[kind]

    def test(self, kind):
        """Builds and runs the tests; (outcome, failed test names)."""
        folder = self.build(kind)
        built = subprocess.run(["cmake", "--build", folder], capture_output=True, timeout=900,
                               env=environment(kind))
        if built.returncode != 0:
            return "no build", []
        chosen = ["-R", TESTS_OF[kind]] if kind in TESTS_OF else []
        # ctest in a session of its own: a test it ends for its time leaves the
        # program it ran behind (a fault may make that program loop and grow),
        # and the whole session is ended once ctest is done.
        tests = subprocess.Popen(["ctest", "--test-dir", folder, "-j2", "--timeout",
                                  str(TIMEOUT_OF.get(kind, 120)), "--stop-on-failure"] + chosen,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 start_new_session=True, env=environment(kind))
        try:
            output, _ = tests.communicate(timeout=1200)
        except subprocess.TimeoutExpired:
            output = None
        finally:
            try:
                os.killpg(tests.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            tests.wait()
        if output is None:
            return "killed", ["(the tests hung)"]
        if tests.returncode == 0:
            return "alive", []
        failed = re.findall(rb"^\s*\d+ - (\S+)", output, re.MULTILINE)
        return "killed", sorted({name.decode() for name in failed})

    def run(self, fault):
        path = os.path.join(self.tree, fault.path if fault.path.startswith("web/") else os.path.join("src", fault.path))
        with open(path, encoding="utf-8") as source:
            original = source.read()
        if original.count(fault.before) != 1:
            return "stale", []
        try:
            with open(path, "w", encoding="utf-8") as source:
                source.write(original.replace(fault.before, fault.after))
            return self.test(fault.build)
        finally:
            with open(path, "w", encoding="utf-8") as source:
                source.write(original)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=3, help="scratch copies built and tested at once")
    parser.add_argument("--only", nargs="*", default=[],
                        help="only the faults whose file or description holds one of these words")
    parser.add_argument("--list", action="store_true", help="list the faults and stop")
    args = parser.parse_args()

    chosen = [f for f in faults()
              if not args.only or any(word in f.path or word in f.what for word in args.only)]
    if args.list:
        for fault in chosen:
            print("%-34s %s" % (fault.path, fault.what))
        return 0

    files = scratch_files()
    work = queue.Queue()
    for index, fault in enumerate(chosen):
        work.put((index, fault))
    outcomes = {}
    lock = threading.Lock()
    started = time.monotonic()

    def serve(folder):
        worker = Worker(folder, files)
        for kind in sorted({f.build for f in chosen}):
            outcome, failed = worker.test(kind)
            if outcome != "alive":
                with lock:
                    print("the unchanged %s build fails: %s" % (kind, outcome or failed), flush=True)
                    outcomes["unchanged " + kind] = ("broken", failed)
                return
        while True:
            try:
                index, fault = work.get_nowait()
            except queue.Empty:
                return
            outcome, failed = worker.run(fault)
            with lock:
                outcomes[index] = (outcome, failed)
                caught = ", ".join(failed[:3]) + (" ..." if len(failed) > 3 else "")
                print("%-8s %-32s %s%s" % (outcome, fault.path, fault.what,
                                            "  [" + caught + "]" if caught else ""), flush=True)

    with tempfile.TemporaryDirectory(prefix="tarvomex-mutants-") as scratch:
        threads = [threading.Thread(target=serve, args=(os.path.join(scratch, str(n)),))
                   for n in range(max(1, min(args.jobs, len(chosen))))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    if any(key for key in outcomes if isinstance(key, str)):
        return 1
    tally = {}
    for outcome, _ in outcomes.values():
        tally[outcome] = tally.get(outcome, 0) + 1
    print("\n%d faults in %.0f s: %d killed, %d alive, %d stale, %d do not build"
          % (len(chosen), time.monotonic() - started, tally.get("killed", 0), tally.get("alive", 0),
             tally.get("stale", 0), tally.get("no build", 0)))
    unexpected = False
    for index, fault in enumerate(chosen):
        outcome, _ = outcomes.get(index, ("not run", []))
        if fault.refused:
            if outcome != "no build":
                unexpected = True
                print("%s, NOT REFUSED BY THE BUILD: %s: %s" % (outcome.upper(), fault.path, fault.what))
            continue
        if outcome == "killed":
            continue
        if outcome == "alive" and fault.alive:
            print("alive on purpose: %s: %s (%s)" % (fault.path, fault.what, fault.alive))
            continue
        unexpected = True
        print("%s: %s: %s" % (outcome.upper(), fault.path, fault.what))
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
