/*
 * Runs the whole dialogue against a FakePlatform and compares what it wrote, byte for byte where
 * the script fixes every reply. A test first scripts the platform with input pieces, clock
 * readings and faults, then calls Run, and last inspects the exit code, the two outputs and the
 * recorded reads and writes. Expected output is put together from Banner, Turn and Echo, which
 * must follow the order of writes in RunConversation. The later tests make single writes, reads
 * and allocations fail and check how the run ends.
 */
#include "conversation/conversation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "console/runtime.h"
#include "conversation/messages.h"
#include "fake_platform.h"

namespace tarvomex::testing {
namespace {

// Counter readings that make the turn's draw 0 (plain echo) or 2 (insistent).
constexpr std::uint64_t PlainClock = 0;
// Reseeding sets the state to 16, and one step makes it 16 * 0x08088405 + 1 = 0x80884051.
// DrawBelow(4) keeps the top two bits, binary 10, so the draw is 2. A reading of 0 steps to 1,
// whose top two bits give 0.
constexpr std::uint64_t InsistentClock = 16;

const std::string Taunt(TauntPhrase);

std::string Banner() {
  // Four line ends in a row: the first closes the version line, the other three are the empty
  // lines before the call to buy.
  return std::string(TitleLine) + "\r\n" + std::string(VersionLine) + "\r\n\r\n\r\n\r\n" +
         std::string(BuyCall) + "\r\n";
}

// A space line, the prompt, the space line after the read, the reply.
std::string Turn(std::string_view reply) { return " \r\n>  \r\n" + std::string(reply) + "\r\n"; }

std::string Echo(std::string_view line, std::string_view closing) {
  return std::string(EchoOpening) + std::string(line) + std::string(closing);
}

TEST(Messages, AreTheCodePageBytes) {
  // The bytes are spelled out in hex, so the compile-time conversion is checked against values it
  // did not produce itself.
  EXPECT_EQ(TauntPhrase.View(), "\x99\xA0\xE1 \xAA\xA0\xAA \xA4\xA0\xAC \xAF\xAE \xAC\xAE\xE0\xA4\xA5!");
  EXPECT_EQ(BuyCall.View(), "\x8A\xE3\xAF\xA8 \xE1\xAB\xAE\xAD\xA0!");
  EXPECT_EQ(TitleLine.View(), "\"Tarvomex\" (by Gulvaran)");
  EXPECT_EQ(FedUpReply.View().substr(0, 4), "\x82\xE1\xF1,") << "yo is 0xF1";
  // Lengths count one byte per character and no terminating zero: BuyCall is 4 letters, a space, 5
  // letters and '!', 11 bytes, where its UTF-8 form would take 20.
  const std::pair<std::string_view, std::size_t> lengths[] = {
      {VersionLine, 27}, {BuyCall, 11},       {PromptMark, 2},     {TauntPhrase, 21},
      {TruceReply, 72},  {EchoOpening, 13},   {InsistClosing, 28}, {PlainClosing, 19},
      {FedUpReply, 53}};
  for (const auto& [text, length] : lengths) EXPECT_EQ(text.size(), length) << text;
}

// One scripted turn: the line typed, without its line end, the clock reading for its draw, and the
// reply expected. The name becomes part of the test's name, so it must be unique in its table and
// hold no spaces; PrintTo shows it in place of the raw bytes.
struct TurnCase {
  const char* name;
  std::string line;
  std::uint64_t clock;
  std::string reply;
  friend void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.name; }
};

class FirstTurn : public ::testing::TestWithParam<TurnCase> {};

// One line, then the end of input: every later turn reads an empty line.
TEST_P(FirstTurn, RepliesThenUrgesUntilTheLastTurn) {
  const TurnCase& turn = GetParam();
  FakePlatform platform;
  platform.fills = {Fill::Bytes(turn.line + "\r\n")};
  platform.counterReadings = {turn.clock};
  std::string expected = Banner() + Turn(turn.reply);
  // Turn 0 is above and turns 1 to 20 are here, 21 in all. ChooseReply tests for a blank line
  // before it looks at the draw, so these replies hold whatever the clock reads after the single
  // scripted value.
  for (int later = 1; later <= 20; ++later) expected += Turn(BuyCall);
  const ProgramRun run = platform.Run(RunConversation);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// Five spaces are still blank and six are quoted, which pins the limit in IsBlank. The empty line
// is paired with the insistent clock to show that blankness is tested before the draw. The threat
// must match exactly: with a space added or its last byte dropped it is echoed like any other
// line.
INSTANTIATE_TEST_SUITE_P(
    Conversation, FirstTurn,
    ::testing::Values(
        TurnCase{"PlainEcho", "ABC", PlainClock, Echo("ABC", PlainClosing)},
        TurnCase{"InsistentEcho", "ABC", InsistentClock, Echo("ABC", InsistClosing)},
        TurnCase{"EmptyLineIsBlank", "", InsistentClock, std::string(BuyCall)},
        TurnCase{"FiveSpacesAreBlank", "     ", PlainClock, std::string(BuyCall)},
        TurnCase{"SixSpacesAreQuoted", "      ", PlainClock, Echo("      ", PlainClosing)},
        TurnCase{"TabIsQuoted", "\t", PlainClock, Echo("\t", PlainClosing)},
        TurnCase{"QuotesAreQuotedVerbatim", "say \"hi\"", PlainClock,
                 Echo("say \"hi\"", PlainClosing)},
        TurnCase{"TauntWithTrailingSpace", Taunt + " ", PlainClock,
                 Echo(Taunt + " ", PlainClosing)},
        TurnCase{"TauntWithoutExclamation", Taunt.substr(0, Taunt.size() - 1), PlainClock,
                 Echo(Taunt.substr(0, Taunt.size() - 1), PlainClosing)},
        TurnCase{"TauntInOtherCase", "\x89" + Taunt.substr(1), PlainClock,
                 Echo("\x89" + Taunt.substr(1), PlainClosing)}),
    [](const ::testing::TestParamInfo<TurnCase>& testInfo) { return testInfo.param.name; });

TEST(Conversation, TauntEndsTheDialogueAndWaitsForOneMoreLine) {
  FakePlatform platform;
  // The failure stands behind the two expected reads as a tripwire: a third read would meet it and
  // spoil the exit code of 0.
  platform.fills = {Fill::Bytes(Taunt + "\r\n"), Fill::Bytes("bye\r\n"), Fill::Failure(ENXIO)};
  const ProgramRun run = platform.Run(RunConversation);
  EXPECT_EQ(run.out, Banner() + Turn(TruceReply));
  EXPECT_EQ(run.status, 0) << "the final wait reads one line and no more";
  EXPECT_EQ(platform.readCapacities.size(), 2u);
}

class LastTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(LastTurn, TwentyOneTurnsThenTheFinalWait) {
  const TurnCase& last = GetParam();
  FakePlatform platform;
  std::string input;
  std::string expected = Banner();
  for (int turn = 0; turn < 20; ++turn) {
    // Each line is different and not blank, so an echo of the wrong turn's line would show. Turns
    // 1, 4, 7 and so on up to 19 draw the insistent closing, which also shows that every turn
    // takes a fresh clock reading.
    const std::string line = "line " + std::to_string(turn);
    const bool insistent = turn % 3 == 1;
    input += line + "\n";
    platform.counterReadings.push_back(insistent ? InsistentClock : PlainClock);
    expected += Turn(Echo(line, insistent ? InsistClosing.View() : PlainClosing.View()));
  }
  // This line is answered at index 20, the last turn. The one after it feeds the closing SkipLine
  // and must leave no trace in the output.
  input += last.line + "\r\n" + "final wait\r\n";
  platform.fills = {Fill::Bytes(input), Fill::Failure(ENXIO)};
  platform.counterReadings.push_back(last.clock);
  expected += Turn(last.reply);
  const ProgramRun run = platform.Run(RunConversation);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The cases follow the order of the tests on the last turn: the threat, a blank line and a draw of
// 2 each win over giving up, so FedUpReply needs an ordinary line and another draw.
INSTANTIATE_TEST_SUITE_P(
    Conversation, LastTurn,
    ::testing::Values(
        TurnCase{"FedUp", "more", PlainClock, std::string(FedUpReply)},
        TurnCase{"InsistentEchoStillWins", "more", InsistentClock, Echo("more", InsistClosing)},
        TurnCase{"BlankStillGetsBuyCall", "", PlainClock, std::string(BuyCall)},
        TurnCase{"TauntStillEndsTheDialogue", Taunt, PlainClock, std::string(TruceReply)}),
    [](const ::testing::TestParamInfo<TurnCase>& testInfo) { return testInfo.param.name; });

TEST(Conversation, PipeOutputLeavesInBlocksOf128AndTheRestAtTheEnd) {
  FakePlatform platform;
  platform.fills = {Fill::Bytes("hello\n")};
  std::string dialogue = Banner() + Turn(Echo("hello", PlainClosing));
  for (int later = 1; later <= 20; ++later) dialogue += Turn(BuyCall);
  std::vector<std::string> blocks;
  // The banner is 74 bytes, the first turn 47 and the twenty later turns 21 each, 541 in all: four
  // full blocks and a last one of 29 bytes.
  for (std::size_t at = 0; at < dialogue.size(); at += 128) blocks.push_back(dialogue.substr(at, 128));
  ASSERT_GT(blocks.size(), 2u);
  // With an exact multiple of 128 nothing would be left over, and the write at the end of the
  // program would go untested.
  ASSERT_NE(blocks.back().size(), 128u) << "the dialogue should end in a partial block";

  EXPECT_EQ(platform.Run(RunConversation).status, 0);
  EXPECT_EQ(platform.WritesTo(StdStream::Output), blocks);
}

TEST(Conversation, DeviceOutputLeavesAtEveryLineEndAndPrompt) {
  FakePlatform platform;
  platform.outputKind = FileKind::CharDevice;
  platform.fills = {Fill::Bytes(Taunt + "\n\n")};
  platform.Run(RunConversation);
  // Ten writes. The prompt has no line end and leaves through FlushOut, so the user sees it before
  // the read.
  EXPECT_EQ(platform.WritesTo(StdStream::Output),
            (std::vector<std::string>{std::string(TitleLine) + "\r\n",
                                      std::string(VersionLine) + "\r\n", "\r\n", "\r\n", "\r\n",
                                      std::string(BuyCall) + "\r\n", " \r\n", "> ", " \r\n",
                                      std::string(TruceReply) + "\r\n"}));
}

// Fails each write of a short dialogue in turn: the report names the code,
// nothing after the failed statement is written or read, and the exit code
// is 1. ENETUNREACH is 101, the runtime's own code for a full disk: a
// system's number keeps its number.
TEST(Conversation, EveryFailedWriteStopsTheDialogueThere) {
  for (const auto& [code, message] : {std::pair{ENOSPC, "I/O error 28."},
                                      std::pair{ENETUNREACH, "I/O error 101."}}) {
    // The bound is the ten device writes of this same dialogue, as listed in the test above; a
    // change in the banner or the turn must change it too.
    for (int failing = 1; failing <= 10; ++failing) {
      SCOPED_TRACE("failing write " + std::to_string(failing) + " with " + message);
      FakePlatform platform;
      platform.outputKind = FileKind::CharDevice;
      platform.fills = {Fill::Bytes(Taunt + "\n\n")};
      platform.failingWrites = {{failing, code}};
      const ProgramRun run = platform.Run(RunConversation);
      EXPECT_EQ(run.status, 1);
      // The failed attempt is recorded as well, so a count equal to `failing` means that nothing
      // was tried on the output afterwards.
      EXPECT_EQ(platform.WritesTo(StdStream::Output).size(), static_cast<std::size_t>(failing));
      EXPECT_EQ(platform.WritesTo(StdStream::Error).size(), 2u);
      EXPECT_EQ(run.err.rfind("Exception EInOutError in module ", 0), 0u) << run.err;
      EXPECT_TRUE(run.err.ends_with(".\r\n" + std::string(message) + "\r\n\r\n")) << run.err;
      // Write 8 is the prompt, which comes before the first read. Writes 9 and 10 follow that
      // read, which delivers both input lines at once.
      const std::size_t readsBeforeTurnInput = failing <= 8 ? 0 : 1;
      EXPECT_EQ(platform.readCapacities.size(), readsBeforeTurnInput);
    }
  }
}

// Sweeps a fault over every call of one kind until a run meets no fault: at
// each step the run must end with exit code 0, with the report of the fault
// and exit code 1, or (memory before the hooks) with run-time error 203.
class FaultSweep : public ::testing::TestWithParam<FileKind> {
 protected:
  // A long line read and echoed in several pieces, a short one, the threat
  // and the final line; or, with `readFails`, a read failing amid the long
  // line.
  void Script(FakePlatform& platform, bool readFails = false) {
    platform.outputKind = GetParam();
    // 300 + 2 + 4 + 21 + 2 + 2 = 331 bytes, cut into pieces of 100, 100, 100 and 31, so the long
    // line spans several reads.
    const std::string input = std::string(300, 'x') + "\r\nhi\r\n" + Taunt + "\r\n\r\n";
    for (std::size_t at = 0; at < input.size(); at += 100)
      platform.fills.push_back(Fill::Bytes(input.substr(at, 100)));
    // Placed after two pieces, the failure strikes when 200 of the 300 x's have been delivered.
    if (readFails) platform.fills.insert(platform.fills.begin() + 2, Fill::Failure(ReadError));
  }

  // A code without a text of its own.
  static constexpr std::int32_t ReadError = EBADF;

  static void ExpectReport(const ProgramRun& run, std::string_view kind, std::string_view message) {
    // Only the start and the end of the report are compared; the module and what follows it on
    // that line are left open. The normal output is not checked, since its length depends on where
    // the fault struck.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Exception " + std::string(kind) + " in module ", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with(".\r\n" + std::string(message) + "\r\n\r\n")) << run.err;
  }

  static void ExpectCleanEnd(const ProgramRun& run) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Script sets no clock readings, so the echoes may have either closing; only the reply to the
    // threat is certain.
    EXPECT_TRUE(run.out.ends_with(std::string(TruceReply) + "\r\n"));
  }
};

TEST_P(FaultSweep, EachWrite) {
  for (int failing = 1;; ++failing) {
    SCOPED_TRACE("failing write " + std::to_string(failing));
    FakePlatform platform;
    Script(platform);
    platform.failingWrites = {{failing, EPIPE}};
    const ProgramRun run = platform.Run(RunConversation);
    // Fewer writes than `failing` means the fault was never reached. That run must be a clean one,
    // and it ends the sweep.
    if (static_cast<int>(platform.writes.size()) < failing) {
      ExpectCleanEnd(run);
      break;
    }
    ExpectReport(run, "EInOutError", "I/O error 32.");
  }
}

TEST_P(FaultSweep, EachRead) {
  for (std::size_t failing = 0;; ++failing) {
    SCOPED_TRACE("failing read " + std::to_string(failing + 1));
    FakePlatform platform;
    Script(platform);
    // The size is taken before a failure is inserted: indexes 0 to 3 each put one ahead of a
    // piece, and index 4 runs the script untouched.
    if (failing >= platform.fills.size()) {
      ExpectCleanEnd(platform.Run(RunConversation));
      break;
    }
    platform.fills.insert(platform.fills.begin() + static_cast<std::ptrdiff_t>(failing),
                          Fill::Failure(ReadError));
    ExpectReport(platform.Run(RunConversation), "EInOutError", "I/O error 9.");
  }
}

// Once, and from then on; also with a failed read at the end, so that the
// failure object of an I/O error cannot be made.
TEST_P(FaultSweep, EachAllocation) {
  for (const bool once : {true, false}) {
    for (const bool readFails : {false, true}) {
      for (int failing = 1;; ++failing) {
        SCOPED_TRACE(std::string(once ? "once" : "from then on") + (readFails ? ", read fails" : "") +
                     ", failing allocation " + std::to_string(failing));
        FakePlatform platform;
        Script(platform, readFails);
        platform.failingAllocation = failing;
        platform.failOnce = once;
        const ProgramRun run = platform.Run(RunConversation);
        // The sweep has passed the last allocation. With `readFails` the run still ends in the
        // report of the read error, not in a clean end.
        if (platform.failedAllocations == 0) {
          if (readFails) ExpectReport(run, "EInOutError", "I/O error 9.");
          else ExpectCleanEnd(run);
          break;
        }
        // This early failure is reported on the normal output, and the error output stays empty.
        if (run.status == 203) {
          EXPECT_EQ(run.out.rfind("Runtime error 203 at ", 0), 0u) << run.out;
          EXPECT_EQ(run.err, "");
        } else {
          // Running out of memory takes the place of the I/O error even when a read failed too.
          // With `failOnce` false the report must come out although later allocations fail as
          // well.
          ExpectReport(run, "EOutOfMemory", "Out of memory.");
        }
      }
    }
  }
}

// A device gets a write at each line end and prompt, a pipe mostly full blocks, so the same sweep
// strikes at different points of the dialogue.
INSTANTIATE_TEST_SUITE_P(Conversation, FaultSweep,
                         ::testing::Values(FileKind::CharDevice, FileKind::Other),
                         [](const ::testing::TestParamInfo<FileKind>& testInfo) {
                           return testInfo.param == FileKind::CharDevice ? "Device" : "Pipe";
                         });

}  // namespace
}  // namespace tarvomex::testing
