#!/usr/bin/env python3
"""The documentation read by players: both manual pages render without
warnings and name the same exit codes, environment variables, files and
commands; the READMEs quote the game's words as the program holds them.

    documentation_test.py --source-dir .
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE = None
PAGES = {"en": "man/tarvomex.6", "ru": "man/ru/tarvomex.6"}
HEADINGS = {"en": ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
                   "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES", "NOTES", "SEE ALSO"),
            "ru": ("ИМЯ", "ОБЗОР", "ОПИСАНИЕ", "ПАРАМЕТРЫ", "ОКРУЖЕНИЕ", "ФАЙЛЫ",
                   "КОД ЗАВЕРШЕНИЯ", "ДИАГНОСТИКА", "ПРИМЕРЫ", "ЗАМЕЧАНИЯ", "СМОТРИТЕ ТАКЖЕ")}
RUSSIAN_TEXTS = ("README.ru.md", "packaging/player_readme.ru.md", "man/ru/tarvomex.6")
ESCAPES = {r"\-": "-", r"\(aq": "'", r"\e": "\\", r"\(em": "\u2014", r"\(lq": "\u201c",
           r"\(rq": "\u201d", r"\(Fo": "\u00ab", r"\(Fc": "\u00bb", r"\fB": "", r"\fP": "",
           r"\fI": "", r"\fR": ""}


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as text:
        return text.read()


def plain(roff_line):
    """The text of one roff line: a font macro's arguments joined, escapes
    replaced by their characters."""
    if roff_line.startswith((".B", ".I", ".R")):
        macro, _, arguments = roff_line.partition(" ")
        words = re.findall(r'"([^"]*)"|(\S+)', arguments)
        roff_line = "".join(quoted or bare for quoted, bare in words)
    text = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda code: chr(int(code.group(1), 16)), roff_line)
    for escape, character in ESCAPES.items():
        text = text.replace(escape, character)
    return text


def sections(page):
    """Each section of a manual page as (heading, its lines), in order."""
    found = []
    for line in read(page).splitlines():
        if line.startswith(".SH "):
            found.append((line[4:].strip('"'), []))
        elif found:
            found[-1][1].append(line)
    return found


def tags(lines):
    """The tags of a section's .TP and .TQ paragraphs, split at commas."""
    names = []
    for index, line in enumerate(lines[:-1]):
        if line in (".TP", ".TQ"):
            names += [name.strip() for name in plain(lines[index + 1]).split(",")]
    return names


def literal_blocks(page):
    """The lines between .nf and .fi: reports and commands, the same in every
    language."""
    blocks, block = [], None
    for line in read(page).splitlines():
        if line == ".nf":
            block = []
        elif line == ".fi":
            blocks.append(block)
            block = None
        elif block is not None:
            block.append(plain(line))
    return blocks


def game_texts():
    """The dialogue's texts by name, as src/conversation/messages.h spells them."""
    header = read("src/conversation/messages.h")
    found = re.findall(r'constexpr auto (\w+) =\s*Cp866\(u8"((?:[^"\\]|\\.)*)"\)', header)
    return {name: text.replace('\\"', '"') for name, text in found}


def is_game_reply(texts, reply, answer=None):
    """Whether the program can write `reply`: one of its texts, or an echo of
    `answer` (of any words where None)."""
    words = ".+" if answer is None else re.escape(answer)
    echo = "%s%s(%s|%s)" % (re.escape(texts["EchoOpening"]), words,
                            re.escape(texts["PlainClosing"]), re.escape(texts["InsistClosing"]))
    return reply in texts.values() or re.fullmatch(echo, reply) is not None


class ManualPages(unittest.TestCase):
    def test_both_render_without_warnings(self):
        for language, page in PAGES.items():
            with self.subTest(page):
                rendered = subprocess.run(["groff", "-k", "-ww", "-mandoc", "-Tutf8", "-P-cbou",
                                           os.path.join(SOURCE, page)],
                                          capture_output=True, check=True)
                self.assertEqual(rendered.stderr, b"")
                text = rendered.stdout.decode("utf-8")
                for heading in HEADINGS[language]:
                    self.assertIn("\n" + heading + "\n", text)

    def test_both_lint_clean(self):
        if shutil.which("mandoc") is None:
            self.skipTest("mandoc is not installed")
        for page in PAGES.values():
            with self.subTest(page):
                lint = subprocess.run(["mandoc", "-T", "lint", os.path.join(SOURCE, page)],
                                      capture_output=True)
                self.assertEqual((lint.returncode, lint.stdout, lint.stderr), (0, b"", b""))

    def test_pages_name_the_same_exit_codes_variables_files_and_commands(self):
        english, russian = sections(PAGES["en"]), sections(PAGES["ru"])
        self.assertEqual([heading for heading, _ in english], list(HEADINGS["en"]))
        self.assertEqual([heading for heading, _ in russian], list(HEADINGS["ru"]))
        for (heading, english_lines), (_, russian_lines) in zip(english, russian):
            if heading in ("ENVIRONMENT", "FILES", "EXIT STATUS"):
                with self.subTest(heading):
                    self.assertNotEqual(tags(english_lines), [])
                    self.assertEqual(tags(russian_lines), tags(english_lines))
        self.assertEqual(tags(dict(english)["EXIT STATUS"]), ["0", "1", "203"])
        self.assertEqual(tags(dict(english)["ENVIRONMENT"]),
                         ["LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"])
        self.assertEqual(literal_blocks(PAGES["ru"]), literal_blocks(PAGES["en"]))
        self.assertEqual(read(PAGES["ru"]).split(".TH ")[1].split('"')[0],
                         read(PAGES["en"]).split(".TH ")[1].split('"')[0], "name, date")

    def test_players_readmes_give_the_pages_exit_codes(self):
        codes = tags(dict(sections(PAGES["en"]))["EXIT STATUS"])
        for readme in ("README.ru.md", "packaging/player_readme.ru.md",
                       "packaging/player_readme.md"):
            with self.subTest(readme):
                self.assertEqual(re.findall(r"^- (\d+): ", read(readme), re.M), codes)


class GameWords(unittest.TestCase):
    def test_sample_sessions_are_what_the_program_says(self):
        texts = game_texts()
        self.assertIn("BuyCall", texts)
        for readme in ("README.md", "README.ru.md"):
            with self.subTest(readme):
                session = read(readme).split("```\n")[1].splitlines()
                self.assertEqual(session[:2], [texts["TitleLine"], texts["VersionLine"]])
                lines = [line for line in session[2:] if line.strip()]
                self.assertEqual(lines[0], texts["BuyCall"])
                answers = [(line[2:], reply) for line, reply in zip(lines, lines[1:])
                           if line.startswith("> ")]
                self.assertGreater(len(answers), 2)
                for answer, reply in answers:
                    self.assertTrue(is_game_reply(texts, reply, answer), (answer, reply))

    def test_russian_quotations_are_the_games_words(self):
        texts = game_texts()
        for document in RUSSIAN_TEXTS:
            with self.subTest(document):
                text = read(document)
                if document.endswith(".6"):
                    text = "\n".join(plain(line) for line in text.splitlines())
                quoted = [words for words in re.findall("«([^»]*)»", text.replace("\n", " "))
                          if re.search("[а-яё]", words, re.I)]
                self.assertNotEqual(quoted, [])
                for words in quoted:
                    self.assertTrue(is_game_reply(texts, words), words)


class Readmes(unittest.TestCase):
    def test_the_russian_readme_is_linked_from_the_first_lines(self):
        self.assertIn("(README.ru.md)", "\n".join(read("README.md").splitlines()[:5]))
        self.assertIn("(README.md)", read("README.ru.md"))


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(args.source_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
