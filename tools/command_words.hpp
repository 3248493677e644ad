// A command given in one string, as --compare and --prepare take it: split into words as
// sh splits a simple command, to be run without a shell.
#ifndef TARKEL_TIMER_TOOLS_COMMAND_WORDS_HPP
#define TARKEL_TIMER_TOOLS_COMMAND_WORDS_HPP

#include <string>
#include <variant>
#include <vector>

namespace tarkel::tool {

// The words of `text`, split at blanks and line feeds, with sh's quoting removed: single
// quotes keep everything literally; double quotes keep everything but a backslash before
// $ ` " \ or a line feed; a backslash outside quotes keeps the character after it, and
// joins lines before a line feed. Nothing is expanded, so where sh would expand or
// redirect, the text is refused instead of being read otherwise: an unquoted | & ; < > (
// ) $ ` * ? [, and a # or ~ that begins a word. Otherwise, why it is refused: an unclosed
// quote, a backslash at the end, or no words at all.
std::variant<std::vector<std::string>, std::string> command_words(
    const std::string& text);

// `words` as an argv: pointers into them, ending in a null pointer, which exec reads
// and never writes. Valid while `words` lives unchanged.
std::vector<char*> argv_of(const std::vector<std::string>& words);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_COMMAND_WORDS_HPP
