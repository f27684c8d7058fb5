#pragma once

#include <string>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

// A named option of a board (--board-opt NAME=VALUE): a setting of its
// models that no board register shows, declared with the board so that
// --help lists it and a misspelt one is refused.
struct BoardOption {
	const char *name;
	const char *values;	// what it takes, for --help
	const char *def;	// its value when none is given ("": unset)
	const char *help;	// one line
};

// The options an image of the board boots with unless the command line
// says otherwise ("nic=re" for the image whose root is behind that card).
struct BoardImageDefaults {
	const char *image;	// "zorvex-GEMINI-re0"
	const char *options;	// "NAME=VALUE[;NAME=VALUE]..."
};

// Every board joins board_find's table through a static record in its own
// file, linked whole with the board's library.
struct BoardRegistration {
	BoardRegistration(const char *name, BoardDesc (*make)(),
	    std::vector<BoardOption> options = {},
	    std::vector<BoardImageDefaults> image_defaults = {});
};

// A board's declared options (nullptr: no such board).
const std::vector<BoardOption> *board_options(const std::string &board);
// The options an image boots with by default ("" when none).
std::string board_image_defaults(const std::string &board, const std::string &image);

// Sets an option for this run (the command line, a test's harness); the
// board_find of a board that does not declare it fails, saying so.
void board_option_set(const std::string &name, const std::string &value);
// NAME=VALUE[;NAME=VALUE]...: false, with why, for one without "=".
bool board_options_parse(const std::string &list, std::string *why);
// Whether every option set is one the board declares; why, if not.
bool board_options_check(const std::string &board, std::string *why);

// An option's value on the board made last: as set, else its declared
// default; nullptr when that is empty or the board has no such option.
const char *board_option(const char *name);

} // namespace sim
