/*
 * Checks line reading and buffered writing on the console against a scripted platform. A test sets
 * up the fills that reads hand out, a missing handle or the writes that fail, calls the stream
 * functions, and compares lines, written blocks, read counts and IoErrorCode. The stream functions
 * take no stream argument, so buffers and IoErrorCode are shared state, and each test builds its
 * FakePlatform before the first call. ReadLineText stops before the line end and SkipLine moves
 * past it, so the two alternate.
 */
#include "console/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace tarvomex::testing {
namespace {

using Writes = std::vector<std::string>;

// Reads `turns` lines the way the dialogue does: ReadLineText, then SkipLine.
std::vector<std::string> ReadTurns(int turns) {
  std::vector<std::string> lines;
  ByteString line;
  for (int turn = 0; turn < turns; ++turn) {
    ReadLineText(line);
    SkipLine();
    lines.emplace_back(line.View());
  }
  return lines;
}

// One script of input and what it must give. The number of lines also sets how many turns are
// read, so EmptyInput asks three times after the input has ended.
struct InputCase {
  const char* name;
  std::vector<Fill> fills;
  std::vector<std::string> lines;
  std::size_t reads;  // fills taken, the end-of-input reads included
  friend void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }
};

class InputRules : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputRules, GivesLinesAndReads) {
  const InputCase& input = GetParam();
  FakePlatform platform;
  platform.fills.assign(input.fills.begin(), input.fills.end());
  EXPECT_EQ(ReadTurns(static_cast<int>(input.lines.size())), input.lines);
  // One read for "abc\r\n" means that neither call asks for more once the LF is in the buffer. At
  // a terminal such a read would block until another line was typed.
  EXPECT_EQ(platform.readCapacities.size(), input.reads);
  EXPECT_EQ(IoErrorCode, 0);
  for (std::uint32_t capacity : platform.readCapacities) EXPECT_EQ(capacity, StreamBufferSize);
}

const std::string LongLine(300, 'x');

// The read counts follow from where the fills end. LongLine and its CR LF are 302 bytes, taken as
// 128, 128 and 46, so three reads. After "xyz" a second read meets the end and finishes the line,
// and each of the three empty lines asks once more, which makes five. A CR at the end of a fill
// needs the next fill before it is known whether the line goes on.
INSTANTIATE_TEST_SUITE_P(
    ConsoleIn, InputRules,
    ::testing::Values(
        InputCase{"CrLf", {Fill::Bytes("abc\r\n")}, {"abc"}, 1},
        InputCase{"Lf", {Fill::Bytes("abc\n")}, {"abc"}, 1},
        InputCase{"LoneCrDropped", {Fill::Bytes("a\rb\r\n")}, {"ab"}, 1},
        InputCase{"CrBeforeCrLf", {Fill::Bytes("\r\r\n")}, {""}, 1},
        InputCase{"TwoLoneCrsInARow", {Fill::Bytes("ab\r\rcd\n")}, {"abcd"}, 1},
        InputCase{"LineLongerThanBuffer", {Fill::Bytes(LongLine + "\r\n")}, {LongLine}, 3},
        InputCase{"LongLineEndingExactlyAtFill",
                  {Fill::Bytes(std::string(128, 'y')), Fill::Bytes("\n")},
                  {std::string(128, 'y')},
                  2},
        InputCase{"SeveralLinesOneFill",
                  {Fill::Bytes("one\ntwo\r\nthree\n")},
                  {"one", "two", "three"},
                  1},
        InputCase{"CrLfSplitAcrossFills",
                  {Fill::Bytes("abc\r"), Fill::Bytes("\ndef\n")},
                  {"abc", "def"},
                  2},
        InputCase{"CrAtFillEndNotFollowedByLf",
                  {Fill::Bytes("ab\r"), Fill::Bytes("cd\n")},
                  {"abcd"},
                  2},
        InputCase{"CrInOneByteFills",
                  {Fill::Bytes("a"), Fill::Bytes("\r"), Fill::Bytes("\r"), Fill::Bytes("\n"),
                   Fill::Bytes("b\n")},
                  {"a", "b"},
                  5},
        InputCase{"LoneCrAtEndOfInput", {Fill::Bytes("ab\r")}, {"ab", ""}, 3},
        InputCase{"UnterminatedLastLineThenEmptyLines",
                  {Fill::Bytes("xyz")},
                  {"xyz", "", "", ""},
                  5},
        InputCase{"CtrlZAmongBufferedBytes",
                  {Fill::Bytes("ab\x1A" "cd\r\nnext\n")},
                  {"ab", "next"},
                  1},
        InputCase{"CtrlZAtStartOfFill",
                  {Fill::Bytes("abc"), Fill::Bytes("\x1A" "def\n"), Fill::Bytes("ghi\n")},
                  {"abc", "", "ghi"},
                  3},
        InputCase{"CtrlZAfterCrAtFillEnd",
                  {Fill::Bytes("ab\r"), Fill::Bytes("\x1A")},
                  {"ab", ""},
                  3},
        InputCase{"EveryByteValueButLineEnds",
                  {Fill::Bytes(std::string("\x00\x01\x7F\x80\xFF\t\"", 7) + "\n")},
                  {std::string("\x00\x01\x7F\x80\xFF\t\"", 7)},
                  1},
        InputCase{"EmptyInput", {}, {"", "", ""}, 3}),
    [](const ::testing::TestParamInfo<InputCase>& testInfo) { return testInfo.param.name; });

// What the final wait skips: everything through the next LF, across fills,
// or up to a 0x1A or the end of input, which it leaves for the next read.
TEST(ConsoleIn, SkipLineTakesEverythingThroughTheNextLf) {
  // The reads are those of SkipLine and of the ReadLineText after it. 300 bytes without a line end
  // take reads of 128, 128 and 44, and a fourth meets the end of input; ReadLineText is given that
  // end without a fifth.
  const struct {
    const char* what;
    std::vector<Fill> fills;
    std::string nextLine;
    std::size_t reads;
  } cases[] = {
      {"a rest longer than the buffer", {Fill::Bytes(LongLine + "\nnext\n")}, "next", 3},
      {"the LF first in a fill", {Fill::Bytes(std::string(128, 's')), Fill::Bytes("\nnext\n")},
       "next", 2},
      {"the LF last in a fill", {Fill::Bytes(std::string(127, 's') + "\n"), Fill::Bytes("next\n")},
       "next", 2},
      {"CRs, then the LF in a later block", {Fill::Bytes(std::string(40, 's') + "\r\r\nnext\n")},
       "next", 1},
      {"a 0x1A among the bytes", {Fill::Bytes("ss\x1A" "next\n")}, "", 1},
      {"the end of input", {Fill::Bytes(LongLine)}, "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.fills.assign(c.fills.begin(), c.fills.end());
    SkipLine();
    ByteString line;
    ReadLineText(line);
    EXPECT_EQ(line.View(), c.nextLine);
    EXPECT_EQ(platform.readCapacities.size(), c.reads);
    EXPECT_EQ(IoErrorCode, 0);
  }
}

// One input split into two fills at every position gives the same lines,
// except where the second fill begins with 0x1A: a 0x1A that a read meets at
// the start of a fresh fill ends the line without being consumed, so the
// next read gives one more empty line.
TEST(ConsoleIn, SplitPositionMattersOnlyWhereCtrlZStartsTheFill) {
  const std::string input = "one\r\ntwo\x1A" "three\r\na\rb\n\x1A\nlast\n";
  const std::vector<std::string> unsplit = {"one", "two", "ab", "", "last", "", ""};
  // Keyed by the split position. The extra empty line moves the rest down by one, and as the
  // number of turns stays seven, one empty line falls off the end.
  const std::map<std::size_t, std::vector<std::string>> changed = {
      {8, {"one", "two", "", "ab", "", "last", ""}},    // before the 0x1A after "two"
      {20, {"one", "two", "ab", "", "", "last", ""}}};  // before the 0x1A on its own line
  // The keys above are bare offsets, so a change to the input that moves a 0x1A must stop the test
  // here.
  ASSERT_EQ(input[8], '\x1A');
  ASSERT_EQ(input[20], '\x1A');
  for (std::size_t split = 1; split < input.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    FakePlatform platform;
    platform.fills = {Fill::Bytes(input.substr(0, split)), Fill::Bytes(input.substr(split))};
    const auto exception = changed.find(split);
    EXPECT_EQ(ReadTurns(static_cast<int>(unsplit.size())),
              exception == changed.end() ? unsplit : exception->second);
  }
}

// A fill whose one line control stands at each position in turn, so that
// every place a scan can look at is met: a lone CR is dropped, an LF ends
// the line, a 0x1A ends the answer and the rest of its line is discarded.
TEST(ConsoleIn, EachLineControlIsFoundAtEveryPositionOfAFill) {
  // The control, the letters around it and the closing LF fill the buffer of 128 bytes exactly:
  // with at = 5 that is 5 + 1 + 121 + 1. The last position is 126, since 127 belongs to the
  // closing LF.
  for (std::size_t at = 0; at + 1 < StreamBufferSize; ++at) {
    SCOPED_TRACE("at " + std::to_string(at));
    const std::string before(at, 'o');
    const std::string after(StreamBufferSize - 2 - at, 'p');
    // The second line shows what became of the rest: after a CR it already joined the first line,
    // after an LF it is the next line, and after a 0x1A SkipLine has thrown it away.
    const struct {
      char control;
      std::vector<std::string> lines;
    } cases[] = {
        {'\r', {before + after, ""}},
        {'\n', {before, after}},
        {'\x1A', {before, ""}},
    };
    for (const auto& c : cases) {
      FakePlatform platform;
      platform.fills = {Fill::Bytes(before + c.control + after + "\n")};
      EXPECT_EQ(ReadTurns(2), c.lines) << static_cast<int>(c.control);
    }
  }
}

TEST(ConsoleIn, ReadingTwiceWithoutSkipGivesEmptyLine) {
  FakePlatform platform;
  platform.fills = {Fill::Bytes("abc\r\ndef\n")};
  ByteString line;
  ReadLineText(line);
  EXPECT_EQ(line.View(), "abc");
  ReadLineText(line);
  EXPECT_EQ(line.View(), "");
  SkipLine();
  ReadLineText(line);
  EXPECT_EQ(line.View(), "def");
}

TEST(ConsoleIn, FailedReadKeepsGatheredBytesAndAsksAgain) {
  FakePlatform platform;
  // The second read fails, so the first line ends as "ab" although no line end came. SkipLine then
  // takes "cd" and its LF from the third fill as the rest of that line, and "next" remains.
  platform.fills = {Fill::Bytes("ab"), Fill::Failure(EIO), Fill::Bytes("cd\nnext\n")};
  ByteString line;
  ReadLineText(line);
  EXPECT_EQ(line.View(), "ab");
  EXPECT_EQ(IoErrorCode, EIO);
  SkipLine();  // reads again, no mark was placed
  EXPECT_EQ(platform.readCapacities.size(), 3u);
  ReadLineText(line);
  EXPECT_EQ(line.View(), "next");
  EXPECT_EQ(IoErrorCode, EIO) << "a successful read leaves the pending code";
}

TEST(ConsoleIn, MissingHandleGivesEmptyLineAndInputNotOpen) {
  FakePlatform platform;
  platform.inputHandleMissing = true;
  platform.fills = {Fill::Bytes("abc\n")};
  ByteString line;
  // Old content shows that the line is emptied even when nothing can be read.
  line.Append("stale");
  ReadLineText(line);
  EXPECT_EQ(line.View(), "");
  EXPECT_EQ(IoErrorCode, InputNotOpen);
  IoErrorCode = 0;
  SkipLine();
  EXPECT_EQ(IoErrorCode, InputNotOpen);
  EXPECT_TRUE(platform.readCapacities.empty());
}

std::string Repeat(char byte, std::size_t count) { return std::string(count, byte); }

// The text waits for EndLine, which adds CR LF and hands over both together. A prompt has no line
// end, so FlushOut is what makes it appear.
TEST(ConsoleOut, DeviceHandsOverEachLineEndInOneWrite) {
  FakePlatform platform;
  platform.outputKind = FileKind::CharDevice;
  WriteText("abc");
  EndLine();
  WriteText("");
  EndLine();
  WriteText("> ");
  FlushOut();
  EXPECT_EQ(platform.WritesTo(StdStream::Output), (Writes{"abc\r\n", "\r\n", "> "}));
  EXPECT_EQ(IoErrorCode, 0);
}

// With outputKind left at its default neither FlushOut nor EndLine writes here; the bytes stay in
// the buffer until DrainOut.
TEST(ConsoleOut, PipeKeepsPromptAndLineEndsPending) {
  FakePlatform platform;
  WriteText("> ");
  FlushOut();
  EndLine();
  EXPECT_TRUE(platform.writes.empty());
  DrainOut();
  EXPECT_EQ(platform.WritesTo(StdStream::Output), (Writes{"> \r\n"}));
}

TEST(ConsoleOut, PipeHandsOverOnlyFullBlocksUntilDrained) {
  FakePlatform platform;
  const std::string text = Repeat('t', 200);
  WriteText(text);
  EndLine();
  EXPECT_EQ(platform.WritesTo(StdStream::Output), (Writes{Repeat('t', 128)}));
  DrainOut();
  EXPECT_EQ(platform.WritesTo(StdStream::Output), (Writes{Repeat('t', 128), Repeat('t', 72) + "\r\n"}));
  DrainOut();
  EXPECT_EQ(platform.writes.size(), 2u) << "nothing pending, no call";
}

TEST(ConsoleOut, TextThatFillsTheBufferIsHandedOverAtOnce) {
  FakePlatform platform;
  WriteText(Repeat('a', 100));
  WriteText(Repeat('b', 28));
  DrainOut();
  EXPECT_EQ(platform.WritesTo(StdStream::Output), (Writes{Repeat('a', 100) + Repeat('b', 28)}));
}

TEST(ConsoleOut, ByteFillingTheBufferWaitsForTheNextWrite) {
  FakePlatform platform;
  WriteText(Repeat('a', 127));
  // Unlike a text, a byte that fills the buffer does not hand it over: the 128 bytes wait until
  // another write comes, even one of an empty text.
  WriteChar('z');
  EXPECT_TRUE(platform.writes.empty());
  WriteText("");
  EXPECT_EQ(platform.WritesTo(StdStream::Output), (Writes{Repeat('a', 127) + "z"}));
  // 1 + 126 + 1 bytes fill the buffer again, so only the 4 pushes the block out, and it begins the
  // next one itself.
  WriteChar('1');
  WriteText(Repeat('2', 126));
  WriteChar('3');
  WriteChar('4');  // finds the buffer full
  std::string full = Repeat('2', 128);
  full.front() = '1';
  full.back() = '3';
  EXPECT_EQ(platform.WritesTo(StdStream::Output).back(), full);
  DrainOut();
  EXPECT_EQ(platform.WritesTo(StdStream::Output).back(), "4");
}

TEST(ConsoleOut, LongTextLeavesInBlocksOf128) {
  FakePlatform platform;
  WriteText(Repeat('q', 3 * 128 + 5));
  EXPECT_EQ(platform.WritesTo(StdStream::Output), (Writes{Repeat('q', 128), Repeat('q', 128), Repeat('q', 128)}));
  DrainOut();
  EXPECT_EQ(platform.WritesTo(StdStream::Output).back(), Repeat('q', 5));
}

TEST(ConsoleOut, FlushAndDrainBeforeAnyWriteDoNothing) {
  FakePlatform platform;
  // With the handle missing, an attempt to open the output would set OutputNotOpen, so the zero
  // code shows that none is made.
  platform.outputHandleMissing = true;
  FlushOut();
  DrainOut();
  CloseStreams();
  EXPECT_EQ(IoErrorCode, 0);
  EXPECT_TRUE(platform.writes.empty());
}

TEST(ConsoleOut, FailedOpeningSetsOutputNotOpenAndRetries) {
  // Opening can fail in two ways. With no handle there is nothing to close; a handle of unknown
  // kind is closed again, so closedHandles counts the attempts: 1 after WriteText, 3 after
  // WriteChar and EndLine.
  for (const bool handleMissing : {true, false}) {
    SCOPED_TRACE(handleMissing ? "missing handle" : "unknown kind");
    FakePlatform platform;
    platform.outputHandleMissing = handleMissing;
    platform.outputKind = FileKind::Unknown;
    WriteText("lost");
    EXPECT_EQ(IoErrorCode, OutputNotOpen);
    EXPECT_EQ(platform.closedHandles, handleMissing ? 0 : 1);
    WriteChar('x');
    EndLine();
    EXPECT_EQ(platform.closedHandles, handleMissing ? 0 : 3) << "every write tries again";

    // Once the platform is usable the next write opens the output. The "lost" from before does not
    // turn up, as it was never kept.
    IoErrorCode = 0;
    platform.outputHandleMissing = false;
    platform.outputKind = FileKind::CharDevice;
    WriteText("ok");
    EndLine();
    EXPECT_EQ(platform.WritesTo(StdStream::Output), (Writes{"ok\r\n"}));
  }
}

TEST(ConsoleOut, FailedWriteLosesPendingBytesAndDropsTheRest) {
  FakePlatform platform;
  // The key is the number of the write, counted from 1.
  platform.failingWrites = {{1, ENOSPC}};
  WriteText(Repeat('a', 100));
  WriteText(Repeat('b', 300));  // the first block fails: the rest is dropped
  EXPECT_EQ(IoErrorCode, ENOSPC);
  // 100 a and 28 b fill the first block. Its failure loses these 128 bytes, and the other 272 b
  // are never offered, so one write is recorded and the buffer is empty for "later".
  EXPECT_EQ(platform.writes.size(), 1u);

  WriteText("later");
  DrainOut();
  EXPECT_EQ(platform.WritesTo(StdStream::Output).back(), "later");
  EXPECT_EQ(IoErrorCode, ENOSPC) << "success leaves the code";
}

TEST(ConsoleOut, FailedByteIsDroppedAndLaterFailureOverwritesTheCode) {
  FakePlatform platform;
  platform.outputKind = FileKind::CharDevice;
  platform.failingWrites = {{1, ENOSPC}, {2, EPIPE}};
  WriteText(Repeat('a', 127));
  WriteChar('b');
  WriteChar('c');  // hands over the full buffer, which fails
  EXPECT_EQ(IoErrorCode, ENOSPC);
  WriteText("x");
  EndLine();  // a pending code does not hold later output back
  EXPECT_EQ(IoErrorCode, EPIPE);
  // FakePlatform records failed writes too. The c is in neither block: handing over the full
  // buffer failed, so it was never stored.
  EXPECT_EQ(platform.WritesTo(StdStream::Output), (Writes{Repeat('a', 127) + "b", "x\r\n"}));
}

}  // namespace
}  // namespace tarvomex::testing
