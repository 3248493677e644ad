// A command in one string split into words as sh splits it, or refused where sh would
// read it otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "command_words.hpp"

namespace {

// Texts in a table drive two checks of command_words: that it gives the listed words or the listed
// refusal, and that sh itself, run on the texts that are accepted, prints those same words. An
// empty word list marks a refusal for both checks, so one row feeds either path. The last test
// stands apart from the table and checks the null-terminated pointer array that argv_of makes of a
// list of words.
struct words_case {
  const char* name;
  friend void PrintTo(const words_case& c, std::ostream* os) { *os << c.name; }
  std::string text;
  std::vector<std::string> words;  // empty where the text is refused
  std::string refusal;
};

// Positions in the refusals count bytes from 1: in "ls | wc" the '|' follows three bytes, so it is
// byte 4.
const words_case words_cases[] = {
    {"Blanks", " ./bench\t--runs  3\n", {"./bench", "--runs", "3"}, ""},
    {"SingleQuotesKeepAll", R"(echo 'a  "b" \n $x')", {"echo", R"(a  "b" \n $x)"}, ""},
    {"DoubleQuotesKeepBlanks", R"(echo "a  'b'")", {"echo", "a  'b'"}, ""},
    {"DoubleQuotesEscapeFive",
     "echo \"\\$ \\` \\\" \\\\ \\a\"",
     {"echo", "$ ` \" \\ \\a"},
     ""},
    {"DoubleQuotesJoinLines", "echo \"a\\\nb\"", {"echo", "ab"}, ""},
    {"BackslashKeepsTheNext",
     R"(echo a\ b \' \| \$HOME \\)",
     {"echo", "a b", "'", "|", "$HOME", "\\"},
     ""},
    {"BackslashJoinsLines", "echo a\\\nb", {"echo", "ab"}, ""},
    {"QuotesJoinWithin", R"(x'a'"b"c)", {"xabc"}, ""},
    {"EmptyQuotesAreAWord", R"(printf '' "" x)", {"printf", "", "", "x"}, ""},
    {"HashAndTildeWithinAWord", "echo a#b a~b", {"echo", "a#b", "a~b"}, ""},
    {"QuotedSpecials",
     R"(sh -c 'ls | wc -l; echo *' "#" "~")",
     {"sh", "-c", "ls | wc -l; echo *", "#", "~"},
     ""},
    {"AnAssignmentAfterTheName", "make CC=clang", {"make", "CC=clang"}, ""},
    {"AQuotedName", R"("CC"=clang)", {"CC=clang"}, ""},
    {"UnclosedSingleQuote", "echo 'a b", {}, "a single quote is not closed"},
    {"UnclosedDoubleQuote", R"(echo "a\")", {}, "a double quote is not closed"},
    {"TrailingBackslash", R"(echo a\)", {}, "it ends in a backslash"},
    {"Nothing", "", {}, "it holds no words"},
    {"BlanksOnly", " \t\n", {}, "it holds no words"},
    {"APipe", "ls | wc", {}, "sh would read the '|' at byte 4 as an operator"},
    {"ARedirection", "bench >log", {}, "sh would read the '>' at byte 7 as an operator"},
    {"AListSeparator", "a;b", {}, "sh would read the ';' at byte 2 as an operator"},
    {"AParameter", "echo $HOME", {}, "sh would read the '$' at byte 6 as an expansion"},
    {"AParameterInDoubleQuotes",
     R"(echo "$HOME")",
     {},
     "sh would read the '$' at byte 7 as an expansion"},
    {"ACommandSubstitution",
     R"(echo "`date`")",
     {},
     "sh would read the '`' at byte 7 as an expansion"},
    {"APattern", "ls *.c", {}, "sh would read the '*' at byte 4 as an expansion"},
    {"AHome", "ls ~/x", {}, "sh would read the '~' at byte 4 as an expansion"},
    {"AComment", "bench # fast", {}, "sh would read the '#' at byte 7 as a comment"},
    {"AnAssignment", "CC=clang make", {}, "sh would read 'CC=' as an assignment"},
};

class CommandWords : public testing::TestWithParam<words_case> {};

TEST_P(CommandWords, AreSplitAsShSplitsThem) {
  const words_case& c = GetParam();
  const auto split = tarkel::tool::command_words(c.text);
  // An empty list cannot also mean an accepted text without words, since such a text is itself
  // refused ("it holds no words").
  if (c.words.empty()) {
    ASSERT_TRUE(std::holds_alternative<std::string>(split));
    EXPECT_EQ(std::get<std::string>(split), c.refusal);
  } else {
    // The refusal is streamed on failure alone, when the variant does hold a string, so the
    // std::get here does not throw on a good split.
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(split))
        << std::get<std::string>(split);
    EXPECT_EQ(std::get<std::vector<std::string>>(split), c.words);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, CommandWords, testing::ValuesIn(words_cases),
                         testing::PrintToStringParamName());

// The table's words are sh's own: sh prints each word it makes of the text in brackets.
TEST(CommandWords, AreThoseOfSh) {
  for (const words_case& c : words_cases) {
    // A refused text holds operators, expansions or open quotes that sh would act on rather than
    // print.
    if (c.words.empty()) continue;
    std::string expected;
    for (const std::string& word : c.words) expected += "[" + word + "]";
    std::FILE* shell = ::popen(("printf '[%s]' " + c.text).c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string printed;
    char block[256];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, shell)) > 0;) {
      printed.append(block, got);
    }
    // pclose gives the shell's wait status, which is 0 when it exited normally with status 0.
    EXPECT_EQ(::pclose(shell), 0) << c.name;
    EXPECT_EQ(printed, expected) << c.name;
  }
}

TEST(ArgvOf, EndsInANullPointer) {
  const std::vector<std::string> words = {"echo", ""};
  const std::vector<char*> argv = tarkel::tool::argv_of(words);
  // Two words and the terminator make three entries; the empty word keeps its own entry and does
  // not end the array early.
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_STREQ(argv[0], "echo");
  EXPECT_STREQ(argv[1], "");
  EXPECT_EQ(argv[2], nullptr);
}

}  // namespace
