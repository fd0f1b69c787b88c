#!/usr/bin/env python3
"""The documentation read by players: both manual pages render without
warnings in each locale a reader may have, and without a broken prompt or
sample, a line that starts with a dash or a hyphenated command at any width,
and name the same exit codes, environment variables, files and commands; the
READMEs quote the game's words as the program holds them and say the same in
both languages; the recipes they give play as they say with the built
program.

    documentation_test.py --source-dir . --program build/tarvomex
"""

import argparse
import concurrent.futures
import os
import pty
import re
import shutil
import subprocess
import sys
import time
import tty
import unicodedata
import unittest

from built_program import locale_folder, read_terminal, without_system_locales

SOURCE = None
PROGRAM = None
PAGES = {"en": "man/tarvomex.6", "ru": "man/ru/tarvomex.6"}
HEADINGS = {"en": ("NAME", "SYNOPSIS", "DESCRIPTION", "DETAILS", "OPTIONS", "ENVIRONMENT",
                   "FILES", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES", "NOTES", "SEE ALSO"),
            "ru": ("ИМЯ", "СИНТАКСИС", "ОПИСАНИЕ", "ПОДРОБНОСТИ", "ПАРАМЕТРЫ", "ОКРУЖЕНИЕ",
                   "ФАЙЛЫ", "КОД ВЫХОДА", "ДИАГНОСТИКА", "ПРИМЕРЫ", "ЗАМЕЧАНИЯ",
                   "СМОТРИТЕ ТАКЖЕ")}
RUSSIAN_TEXTS = ("README.ru.md", "packaging/player_readme.ru.md", "man/ru/tarvomex.6")
PLAYERS_TEXTS = RUSSIAN_TEXTS + ("docs/playing.md", "packaging/player_readme.md", "man/tarvomex.6")
ESCAPES = {r"\-": "-", r"\(aq": "'", r"\e": "\\", r"\(em": "\u2014", r"\(lq": "\u201c",
           r"\(rq": "\u201d", r"\(Fo": "\u00ab", r"\(Fc": "\u00bb", r"\fB": "", r"\fP": "",
           r"\fI": "", r"\fR": "", r"\~": "\u00a0", "\\ ": "\u00a0"}
# What code page 866 lacks that Russian typing uses most, as a list in
# either language.
TYPED_BUT_LACKING = re.compile("«,? »,? „,? “,? —,? (или |or )?€")


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as text:
        return text.read()


def page_strings(page_text):
    """The strings a manual page defines, as a device with every glyph gets
    them: the first definition of each name."""
    found = {}
    for name, value in re.findall(r"^(?:\.ie c \S+ )?\.ds (\S+) (.*)$", page_text, re.M):
        found.setdefault(name, value)
    return found


def plain(roff_line, strings=None):
    """The text of one roff line: a font macro's arguments joined, the page's
    strings and escapes replaced by their characters."""
    for name, value in (strings or {}).items():
        roff_line = roff_line.replace("\\*[%s]" % name, value)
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
        strings = page_strings(text)
        text = "\n".join(plain(line, strings) for line in text.splitlines()
                         if not line.startswith(".\\\""))
    return text


def rendered(page, width):
    """A manual page as groff shows it on a terminal `width` columns wide."""
    result = subprocess.run(["groff", "-k", "-ww", "-mandoc", "-Tutf8", "-P-cbou",
                             "-rLL=%dn" % width, os.path.join(SOURCE, page)],
                            capture_output=True, check=True)
    return result.stdout.decode("utf-8")


def columns(line):
    """How many columns a terminal gives `line`."""
    return sum(0 if unicodedata.combining(character) else
               2 if unicodedata.east_asian_width(character) in "WF" else 1 for character in line)


def shown_by_man(page, locale):
    """man's rendering of `page` in `locale` (a locale the case makes for man
    alone, C being built in) and what it wrote to standard error."""
    if shutil.which("man") is None:
        raise unittest.SkipTest("needs man (man-db)")
    environment = {"PATH": os.environ["PATH"], "LC_ALL": locale, "MANPAGER": "cat",
                   "MANWIDTH": "80", "LOCPATH": locale_folder([] if locale == "C" else [locale])}
    result = subprocess.run(["man", "--warnings", "-l", os.path.join(SOURCE, page)],
                            env=environment, capture_output=True, check=True)
    return result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def garbled_samples(page):
    """The samples of garbled letters a manual page shows, as a terminal
    shows them: the English page holds them in strings, the Russian one in
    the tags of its list."""
    text = read(page)
    found = [value for name, value in page_strings(text).items() if name.endswith("-sample")]
    found += [line.split('"')[1] for line in text.splitlines()
              if line.startswith('.RB \\(Fo "') and "терминал в" in line]
    return [plain(sample.replace("\\~", " ").replace("\\ ", " ")) for sample in found]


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
    strings = page_strings(read(page))
    for line in read(page).splitlines():
        if line == ".nf":
            block = []
        elif line == ".fi":
            blocks.append(block)
            block = None
        elif block is not None:
            block.append(plain(line, strings))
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

    def test_man_shows_each_page_without_warnings_in_each_locale_that_can_show_it(self):
        """The English page in the C locale too, its samples described in
        ASCII there; the Russian one wherever Cyrillic can be shown."""
        samples = garbled_samples(PAGES["en"])
        self.assertEqual(len(samples), 4)
        for language, locale in (("en", "C"), ("en", "C.UTF-8"), ("en", "ru_RU.UTF-8"),
                                 ("ru", "C.UTF-8"), ("ru", "ru_RU.UTF-8")):
            with self.subTest(page=PAGES[language], locale=locale):
                text, warnings = shown_by_man(PAGES[language], locale)
                self.assertEqual(warnings, "")
                self.assertIn("\n" + HEADINGS[language][-1] + "\n", text)
                if locale == "C":
                    self.assertTrue(text.isascii())
                    self.assertNotRegex(text, r'"[ !]*"', "a sample with its letters dropped")
                elif language == "en":
                    for sample in samples:
                        self.assertTrue(sample in text, sample)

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
        self.assertEqual(tags(dict(english)["EXIT STATUS"]), ["0", "1", "127", "139", "203"])
        self.assertEqual(tags(dict(english)["ENVIRONMENT"]),
                         ["LC_ALL", "LC_CTYPE", "LANG", "LOCPATH", "TERM", "TERMINFO",
                          "TERMINFO_DIRS"])
        self.assertEqual(literal_blocks(PAGES["ru"]), literal_blocks(PAGES["en"]))
        self.assertEqual(read(PAGES["ru"]).split(".TH ")[1].split('"')[0],
                         read(PAGES["en"]).split(".TH ")[1].split('"')[0], "name, date")

    def test_typography_holds_at_every_width(self):
        """The prompt and the garbled samples never break, no line starts with
        a dash, an abbreviation keeps one space, no command is hyphenated, no
        punctuation doubles, and each command of the letters' fixes stands
        alone on its line, from 40 to 120 columns."""
        prompts = {"en": "\u201c> \u201d", "ru": "\u00ab> \u00bb"}
        fix = re.compile(r" *LC_ALL=[\w.-]+ tarvomex")
        for language, page in PAGES.items():
            samples = garbled_samples(page)
            self.assertEqual(len(samples), 4)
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
                    opening = text[:text.index("\n" + HEADINGS[language][3] + "\n")]
                    for sample in samples:
                        self.assertEqual(len([line for line in lines if sample in line]), 1,
                                         sample)
                    self.assertEqual([line for line in opening.splitlines()
                                      if "LC_ALL=" in line and not fix.fullmatch(line)], [])

    def test_every_line_fits_the_default_width_and_survives_col(self):
        """At man's 80 columns no line runs over, examples included, and
        `col -b` (a pager's and a converter's filter) keeps every character."""
        if shutil.which("col") is None:
            self.skipTest("needs col (bsdextrautils)")
        for page in PAGES.values():
            with self.subTest(page):
                text = rendered(page, 80)
                self.assertEqual([line for line in text.splitlines() if columns(line) > 80], [])
                filtered = subprocess.run(["col", "-b", "-x"], input=text.encode("utf-8"),
                                          capture_output=True, check=True,
                                          env=dict(os.environ, LC_ALL="C.UTF-8",
                                                   LOCPATH=locale_folder(["C.UTF-8"])))
                self.assertEqual(filtered.stdout.decode("utf-8").splitlines(),
                                 [line.rstrip() for line in text.expandtabs().splitlines()])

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


# Folders a command names by their name in the system's language.
FOLDER_NAMES = {"~/Загрузки": "~/Downloads"}


def code_spans(path):
    """The commands and names a Markdown document quotes as code, folders by
    their English names and those in other Russian words left out."""
    text = re.sub(r"<!-- \w+ -->\n|```.*?```", "", read(path), flags=re.S)
    for russian, english in FOLDER_NAMES.items():
        text = text.replace(russian, english)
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

    def test_the_build_line_says_what_to_install_on_a_bare_system(self):
        """The packages of the build line's tools: CMake, the presets'
        generator and the compiler."""
        section = read("README.md").split("## Build and run\n", 1)[1].split("\n## ", 1)[0]
        installs = re.findall(r"apt-get install ([^`]+)`", section.replace("\n", " "))
        self.assertEqual(len(installs), 1, section)
        self.assertEqual(set(installs[0].split()), {"cmake", "ninja-build", "g++"})

    def test_both_languages_quote_the_same_commands(self):
        self.assertEqual(code_spans("packaging/player_readme.md"),
                         code_spans("packaging/player_readme.ru.md"))
        english, russian = read("docs/playing.md"), read("README.ru.md")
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
        """The sections before the details hold the install, Ctrl+C, fg and
        the letters' fixes."""
        for path, details in (("README.ru.md", "## Подробности"),
                              ("packaging/player_readme.ru.md", "## Подробности"),
                              ("packaging/player_readme.md", "## Details"),
                              ("man/ru/tarvomex.6", ".SH ПОДРОБНОСТИ"),
                              ("man/tarvomex.6", ".SH DETAILS")):
            with self.subTest(path):
                text = read(path)
                opening = text[:text.index(details)]
                for told in ("Ctrl+C", "fg", "LC_ALL=C.UTF", "LC_ALL=ru_RU.KOI8", "tarvomex.exe",
                             "tar xzf"):
                    self.assertIn(told, opening.replace("\\-", "-"))

    def test_every_players_text_says_what_arrives_as_a_question_mark(self):
        for path in PLAYERS_TEXTS:
            with self.subTest(path):
                self.assertRegex(" ".join(document_text(path).split()), TYPED_BUT_LACKING)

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

    def test_a_pipe_beside_a_terminal_is_told_with_its_fix(self):
        """Only a terminal is converted: a pipe into a game on the terminal is
        given code page 866, and a game's output into a pipe is converted
        from it, each by one command."""
        program = r"(?<!\| )(?<!\| \./)(?<!\| \./build/)(?:\./|\./build/)?tarvomex"
        for path in PLAYERS_TEXTS:
            with self.subTest(path):
                text = " ".join(document_text(path).split())
                self.assertRegex(text, r"\| iconv -f UTF-8 -t CP866 \| (?:\./|\./build/)?tarvomex"
                                       r"(?! \|)")
                self.assertRegex(text, program + r" \| iconv -f CP866 -t UTF-8 \| tr -d '\\r'")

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


def heading_anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, spaces as
    dashes, other punctuation left out."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


# The Python codec of each set a konwert filter names.
KONWERT_CODECS = {"koi8r": "koi8_r", "koi8u": "koi8_u", "UTF8": "utf-8", "cp1251": "cp1251",
                  "iso5": "iso8859_5"}
# Locales whose names say nothing of their set, with the set each has where
# it is installed, as the players' texts give them, and its Python codec.
INSTALLED_LOCALES = {"ru_RU": ("ISO-8859-5", "iso8859_5"), "uk_UA": ("KOI8-U", "koi8_u"),
                     "be_BY": ("windows-1251", "cp1251")}
BUY_CALL = "Купи слона!"
THREAT = "Щас как дам по морде!"
TRUCE = "Погоди, не надо драться."


def filterm_pairs(text):
    """The konwert set names of every filter pair a text gives."""
    return {first for first, second in re.findall(r"(\w+)-cp866 cp866-(\w+)", text)
            if first == second}


def texts_with_filterm():
    return {path: " ".join(document_text(path).split()) for path in PLAYERS_TEXTS
            if "filterm" in document_text(path)}


class Recipes(unittest.TestCase):
    """What the players' texts promise of the filter and of the locales,
    played with the built program on a pseudo-terminal."""

    def setUp(self):
        if PROGRAM is None:
            self.skipTest("needs --program")

    def test_every_filter_recipe_gives_each_pair_and_says_ctrl_c_does_not_quit(self):
        texts = texts_with_filterm()
        self.assertEqual(len(texts), len(PLAYERS_TEXTS))
        for path, text in texts.items():
            with self.subTest(path):
                self.assertEqual(filterm_pairs(text), set(KONWERT_CODECS))
                self.assertRegex(text, r"Ctrl\+C (и Ctrl\+\\ )?игру не заверша(ет|ют)|"
                                       r"Ctrl\+C (and Ctrl\+\\ )?do(es)? not (quit|end the game)")
                self.assertNotRegex(text, "no filter for KOI8-U|фильтра для KOI8-U")

    def play_through_filterm(self, name):
        """The program behind `filterm NAME-cp866 cp866-NAME`, as the recipe
        runs it, on a terminal of its own that speaks NAME's set."""
        if shutil.which("filterm") is None:
            self.skipTest("needs filterm (konwert)")
        environment = {"PATH": os.environ["PATH"], "LOCPATH": locale_folder()}
        pid, master = pty.fork()
        if pid == 0:
            os.execvpe("filterm", ["filterm", name + "-cp866", "cp866-" + name, "env",
                                   "LC_ALL=ru_RU.IBM866", PROGRAM], environment)
        self.addCleanup(os.close, master)
        self.addCleanup(self.stop, pid)
        return pid, master

    @staticmethod
    def stop(pid):
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    def test_each_filter_pair_plays_and_ctrl_c_does_not_end_the_game(self):
        """Ctrl+C and Ctrl+\\ before an answer leave the game running; the
        answer typed in the terminal's set comes back quoted, the threat
        ends the game and Enter ends the program."""
        for name in sorted(set().union(*map(filterm_pairs, texts_with_filterm().values()))):
            codec = KONWERT_CODECS[name]
            answer = next(word for word in ("Київ", "ёжик") if word.encode(codec, "ignore")
                          .decode(codec) == word)
            with self.subTest(name):
                pid, master = self.play_through_filterm(name)
                self.assertIn(BUY_CALL, read_terminal(master, b"> ", 30).decode(codec))
                os.write(master, b"\x03\x1c" + answer.encode(codec) + b"\r")
                shown = read_terminal(master, b"> ", 30).decode(codec)
                self.assertRegex(shown, 'Все говорят "%s", а ты (возьми и )?купи слона!' % answer)
                os.write(master, THREAT.encode(codec) + b"\r")
                shown = b""
                while TRUCE.encode(codec) not in shown:
                    shown += read_terminal(master, b"\n", 30)
                os.write(master, b"\r")
                for _ in range(100):
                    if os.waitpid(pid, os.WNOHANG)[0] == pid:
                        break
                    time.sleep(0.1)
                else:
                    self.fail("the game did not end after Enter")

    def test_an_installed_locale_speaks_its_own_set_and_an_unknown_name_code_page_866(self):
        for path in ("README.ru.md", "packaging/player_readme.ru.md", "packaging/player_readme.md",
                     "docs/playing.md", "man/tarvomex.6", "man/ru/tarvomex.6"):
            text = " ".join(document_text(path).split())
            for name, (told, _) in INSTALLED_LOCALES.items():
                with self.subTest(path=path, locale=name):
                    self.assertRegex(text, r"\b%s\b`? ?[—,]? ?(это |is )?%s" % (name, told))
        for name, (_, codec) in INSTALLED_LOCALES.items():
            for installed, expected in ((True, codec), (False, "cp866")):
                with self.subTest(locale=name, installed=installed):
                    self.assertIn(BUY_CALL.encode(expected), self.first_screen(name, installed))

    def first_screen(self, locale, installed):
        """What the program shows on a terminal up to its first prompt, in
        `locale` as the system has it or as an unknown name."""
        argv = [PROGRAM] if installed else without_system_locales([PROGRAM])
        environment = {"PATH": os.environ["PATH"], "LC_ALL": locale,
                       "LOCPATH": locale_folder([locale] if installed else [])}
        master, slave = pty.openpty()
        tty.setraw(slave)
        game = subprocess.Popen(argv, env=environment, stdin=slave, stdout=slave,
                                stderr=subprocess.DEVNULL)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(game.wait)
        self.addCleanup(game.kill)
        return read_terminal(master, b"> ", 30)


class Links(unittest.TestCase):
    def test_every_document_linked_exists_with_the_heading_named(self):
        documents = ["README.md", "README.ru.md"] + sorted(
            os.path.join("docs", name) for name in os.listdir(os.path.join(SOURCE, "docs"))
            if name.endswith(".md"))
        linked = set()
        for document in documents:
            for target in re.findall(r"\]\(([^)\s]+)\)", read(document)):
                if re.match(r"[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(document), path))
                linked.add(path)
                with self.subTest(document=document, link=target):
                    self.assertTrue(os.path.isfile(os.path.join(SOURCE, path)), path)
                    if anchor:
                        headings = re.findall(r"^#+ (.*)$", read(path), re.M)
                        self.assertIn(anchor, [heading_anchor(words) for words in headings])
        self.assertEqual([document for document in documents[2:] if document not in linked], [],
                         "a document nobody links to")


class Changelog(unittest.TestCase):
    def test_names_what_the_release_has(self):
        text = " ".join(read("packaging/changelog").split())
        for told in ("UTF-8", "KOI8-R", "KOI8-U", "windows-1251", "ISO-8859-5", "code page 866",
                     "aarch64", "web page", "Windows"):
            self.assertIn(told, text)


def main():
    global SOURCE, PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--program", help="the built program, for the recipes' cases")
    args, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(args.source_dir)
    PROGRAM = args.program and os.path.abspath(args.program)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
