#!/usr/bin/env python3
"""The documentation read by players: both manual pages render without
warnings, and without a broken prompt, a line that starts with a dash or a
hyphenated command at any width, and name the same exit codes, environment
variables, files and commands; the READMEs quote the game's words as the
program holds them and say the same in both languages.

    documentation_test.py --source-dir .
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE = None
PAGES = {"en": "man/tarvomex.6", "ru": "man/ru/tarvomex.6"}
HEADINGS = {"en": ("NAME", "SYNOPSIS", "DESCRIPTION", "DETAILS", "OPTIONS", "ENVIRONMENT",
                   "FILES", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES", "NOTES", "SEE ALSO"),
            "ru": ("ИМЯ", "СИНТАКСИС", "ОПИСАНИЕ", "ПОДРОБНОСТИ", "ПАРАМЕТРЫ", "ОКРУЖЕНИЕ",
                   "ФАЙЛЫ", "КОД ВЫХОДА", "ДИАГНОСТИКА", "ПРИМЕРЫ", "ЗАМЕЧАНИЯ",
                   "СМОТРИТЕ ТАКЖЕ")}
RUSSIAN_TEXTS = ("README.ru.md", "packaging/player_readme.ru.md", "man/ru/tarvomex.6")
PLAYERS_TEXTS = RUSSIAN_TEXTS + ("README.md", "packaging/player_readme.md", "man/tarvomex.6")
ESCAPES = {r"\-": "-", r"\(aq": "'", r"\e": "\\", r"\(em": "\u2014", r"\(lq": "\u201c",
           r"\(rq": "\u201d", r"\(Fo": "\u00ab", r"\(Fc": "\u00bb", r"\fB": "", r"\fP": "",
           r"\fI": "", r"\fR": "", r"\~": "\u00a0", "\\ ": "\u00a0"}
# What code page 866 lacks that Russian typing uses most.
TYPED_BUT_LACKING = "« » „ “ — €"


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


def document_text(path):
    """A document as its reader sees the words: a manual page's lines plain."""
    text = read(path)
    if path.endswith(".6"):
        text = "\n".join(plain(line) for line in text.splitlines() if not line.startswith(".\\\""))
    return text


def rendered(page, width):
    """A manual page as groff shows it on a terminal `width` columns wide."""
    result = subprocess.run(["groff", "-k", "-ww", "-mandoc", "-Tutf8", "-P-cbou",
                             "-rLL=%dn" % width, os.path.join(SOURCE, page)],
                            capture_output=True, check=True)
    return result.stdout.decode("utf-8")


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
                         ["LC_ALL", "LC_CTYPE", "LANG", "LOCPATH", "TERM", "TERMINFO",
                          "TERMINFO_DIRS"])
        self.assertEqual(literal_blocks(PAGES["ru"]), literal_blocks(PAGES["en"]))
        self.assertEqual(read(PAGES["ru"]).split(".TH ")[1].split('"')[0],
                         read(PAGES["en"]).split(".TH ")[1].split('"')[0], "name, date")

    def test_typography_holds_at_every_width(self):
        """The prompt never breaks, no line starts with a dash, an abbreviation
        keeps one space, no command is hyphenated and no punctuation doubles,
        from 40 to 120 columns."""
        prompts = {"en": "\u201c> \u201d", "ru": "\u00ab> \u00bb"}
        for language, page in PAGES.items():
            widths = range(40, 121)
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                shown = dict(zip(widths, pool.map(lambda width: rendered(page, width), widths)))
            for width, text in shown.items():
                with self.subTest(page=page, width=width):
                    self.assertIn(prompts[language], text)
                    lines = [line.strip() for line in text.splitlines()]
                    self.assertEqual([line for line in lines if line.startswith("\u2014")], [])
                    self.assertNotIn("\u2010", text, "a hyphenated word")
                    self.assertIsNone(re.search(r"[.,;:][.,;:]|см\.  |т\.  д\.", text))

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
        """Whatever is quoted of the elephant is the program's own words
        (other quotations, such as Windows's buttons, are free)."""
        texts = game_texts()
        for document in RUSSIAN_TEXTS:
            with self.subTest(document):
                text = document_text(document)
                quoted = [words for words in re.findall("«([^»]*)»", text.replace("\n", " "))
                          if re.search("слон", words, re.I)]
                self.assertNotEqual(quoted, [])
                for words in quoted:
                    self.assertTrue(is_game_reply(texts, words), words)


def code_spans(path):
    """The commands and names a Markdown document quotes as code, those in
    Russian words left out."""
    text = re.sub(r"<!-- \w+ -->\n|```.*?```", "", read(path), flags=re.S)
    spans = re.findall(r"`([^`]+)`", text.replace("\n", " "))
    return {re.sub(r"\s+", " ", span) for span in spans if not re.search("[а-яё]", span, re.I)}


def first_paragraph(path):
    """The first paragraph after the title, in one line."""
    paragraphs = [part for part in read(path).split("\n\n")
                  if not part.startswith(("#", "*", "По-русски"))]
    return " ".join(paragraphs[0].split())


class Readmes(unittest.TestCase):
    def test_the_russian_readme_is_linked_from_the_first_lines(self):
        self.assertIn("(README.ru.md)", "\n".join(read("README.md").splitlines()[:5]))
        self.assertIn("(README.md)", read("README.ru.md"))

    def test_both_languages_quote_the_same_commands(self):
        self.assertEqual(code_spans("packaging/player_readme.md"),
                         code_spans("packaging/player_readme.ru.md"))
        english, russian = read("README.md"), read("README.ru.md")
        for told in ("Consolas", "Lucida Console", "LC_ALL=ru_RU.IBM866", "certutil -hashfile",
                     "uname -m", "docker run -it", "Обрыв терминальной линии"):
            self.assertIn(told, english)
            self.assertIn(told, russian)
        for english_words, russian_words in (("five spaces", "не больше пяти"),
                                             ("double-click", "двойным щелчком"),
                                             ("CR LF", "CR LF"), ("fg", "fg")):
            self.assertIn(english_words, " ".join(english.split()))
            self.assertIn(russian_words, " ".join(russian.split()))

    def test_the_players_readmes_open_as_the_repository_does(self):
        for repository, archives in (("README.md", "packaging/player_readme.md"),
                                     ("README.ru.md", "packaging/player_readme.ru.md")):
            with self.subTest(archives):
                self.assertEqual(first_paragraph(archives), first_paragraph(repository))

    def test_players_learn_first_how_to_play_quit_fix_the_letters_and_install(self):
        """The first section holds Ctrl+C, fg, the letters' fixes and the
        install; the details come after it."""
        for path, first, details in (
                ("README.ru.md", "## Как играть", "## Подробности"),
                ("packaging/player_readme.ru.md", "## Как играть", "## Подробности"),
                ("packaging/player_readme.md", "## How to play", "## Details"),
                ("man/ru/tarvomex.6", ".SH ОПИСАНИЕ", ".SH ПОДРОБНОСТИ"),
                ("man/tarvomex.6", ".SH DESCRIPTION", ".SH DETAILS")):
            with self.subTest(path):
                text = read(path)
                opening = text[text.index(first):text.index(details)]
                for told in ("Ctrl+C", "fg", "LC_ALL=C.UTF", "LC_ALL=ru_RU.KOI8", "tarvomex.exe",
                             "tar xzf"):
                    self.assertIn(told, opening.replace("\\-", "-"))

    def test_every_players_text_says_what_arrives_as_a_question_mark(self):
        for path in PLAYERS_TEXTS:
            with self.subTest(path):
                self.assertTrue(TYPED_BUT_LACKING in " ".join(document_text(path).split()))

    def test_recipes_name_ibm866_and_leave_no_carriage_returns(self):
        """The filter gets the code page's bytes by naming IBM866 (the C locale
        means UTF-8 now), and a converted transcript loses its CRs."""
        for path in PLAYERS_TEXTS:
            with self.subTest(path):
                text = " ".join(document_text(path).split())
                self.assertNotIn("LC_ALL=C ", text)
                filters = re.findall(r"filterm \S+ \S+ env (LC_ALL=\S+)", text)
                self.assertNotEqual(filters, [])
                self.assertEqual(set(filters), {"LC_ALL=ru_RU.IBM866"})
                for recipe in re.findall(r"iconv -f CP866 -t UTF-8[^\n`]*", text):
                    self.assertIn("| tr -d '\\r'", recipe)
                self.assertIn("script -q -c", text)

    def test_the_shells_hangup_message_in_both_wordings(self):
        for path in PLAYERS_TEXTS:
            text = document_text(path)
            if "Hangup" in text and "filterm" in text:
                with self.subTest(path):
                    self.assertIn("Обрыв терминальной линии", " ".join(text.split()))

    def test_russian_texts_say_kod_vykhoda_and_keep_numbers_with_their_words(self):
        for path in RUSSIAN_TEXTS + ("web/page.js",):
            with self.subTest(path):
                text = document_text(path)
                self.assertIsNone(re.search(r"код\w* завершения", text, re.I))
                if path != "web/page.js":
                    self.assertIn("код выхода", text.lower())
                    self.assertIsNone(re.search(
                        r"\d[ \n](байт|ход|раз|символ)|т\.[ \n]д\.|см\.[ \n]", text))


class Changelog(unittest.TestCase):
    def test_names_what_the_release_has(self):
        text = " ".join(read("packaging/changelog").split())
        for told in ("UTF-8", "KOI8-R", "KOI8-U", "windows-1251", "ISO-8859-5", "code page 866",
                     "aarch64", "web page", "Windows"):
            self.assertIn(told, text)


def main():
    global SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(args.source_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
