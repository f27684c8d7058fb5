// The boards the machine can be, by configuration name, and their named
// options.

#include "sim/boards/boards.h"

#include <deque>
#include <map>

namespace sim {

namespace {

// Static constructors fill a table of boards at start-up, and one map holds the option values for
// the whole run. Options are set first; board_find then checks them against the named board's
// declarations, makes that board current and builds its description once. After that board_option
// answers from the map, falling back on the current board's default.
struct BoardEntry {
	const char *name;
	BoardDesc (*make)();
	std::vector<BoardOption> options;
	std::vector<BoardImageDefaults> image_defaults;
};

std::deque<BoardEntry> &
registered()
{
	// Built on the first call, so a BoardRegistration in another file can add to it whatever order
	// the static constructors run in. Appending to a deque leaves its elements in place, which
	// keeps g_current and the pointers from board_options valid.
	static std::deque<BoardEntry> boards;
	return boards;
}

const BoardEntry *
entry_find(const std::string &name)
{
	for (auto &e : registered())
		if (name == e.name)
			return &e;
	return nullptr;
}

std::map<std::string, std::string> &
values()
{
	static std::map<std::string, std::string> v;
	return v;
}

// The board whose options board_option answers for.
const BoardEntry *g_current;

} // namespace

BoardRegistration::BoardRegistration(const char *name, BoardDesc (*make)(),
    std::vector<BoardOption> options, std::vector<BoardImageDefaults> image_defaults)
{
	registered().push_back({name, make, std::move(options), std::move(image_defaults)});
}

const std::vector<BoardOption> *
board_options(const std::string &board)
{
	const BoardEntry *e = entry_find(board);
	return e != nullptr ? &e->options : nullptr;
}

std::string
board_image_defaults(const std::string &board, const std::string &image)
{
	if (const BoardEntry *e = entry_find(board))
		for (auto &d : e->image_defaults)
			if (image == d.image)
				return d.options;
	return "";
}

void
board_option_set(const std::string &name, const std::string &value)
{
	values()[name] = value;
}

bool
board_options_parse(const std::string &list, std::string *why)
{
	size_t at = 0;
	while (at < list.size()) {
		size_t end = list.find(';', at);
		if (end == std::string::npos)
			end = list.size();
		const std::string one = list.substr(at, end - at);
		const size_t eq = one.find('=');
		if (eq == std::string::npos || eq == 0) {
			*why = "\"" + one + "\" is not NAME=VALUE";
			return false;
		}
		board_option_set(one.substr(0, eq), one.substr(eq + 1));
		// In "a=1;b=2" end is 3, so the next item starts at 4. A trailing ";" just ends the loop,
		// but an empty item before a ";" is refused; items ahead of a refused one stay set.
		at = end + 1;
	}
	return true;
}

bool
board_options_check(const std::string &board, std::string *why)
{
	const BoardEntry *e = entry_find(board);
	if (e == nullptr) {
		*why = "unknown board " + board;
		return false;
	}
	for (auto &v : values()) {
		bool known = false;
		for (auto &o : e->options)
			known = known || v.first == o.name;
		if (!known) {
			*why = "the " + board + " board has no option \"" + v.first + "\"";
			return false;
		}
	}
	return true;
}

const char *
board_option(const char *name)
{
	if (g_current == nullptr)
		return nullptr;
	for (auto &o : g_current->options) {
		if (std::string(name) != o.name)
			continue;
		auto v = values().find(name);
		// A value set to empty still hides the default, so "NAME=" reads as unset.
		const char *s = v != values().end() ? v->second.c_str() : o.def;
		return *s != '\0' ? s : nullptr;
	}
	return nullptr;
}

const BoardDesc *
board_find(const std::string &name)
{
	const BoardEntry *e = entry_find(name);
	if (e == nullptr)
		return nullptr;
	std::string why;
	if (!board_options_check(name, &why))
		return nullptr;
	// Set ahead of the lookup below, so finding an already made board again also switches
	// board_option to it.
	g_current = e;
	// A deque keeps the boards handed out where they are.
	static std::deque<BoardDesc> made;
	for (auto &b : made)
		if (b.name == name)
			return &b;
	made.push_back(e->make());
	return &made.back();
}

} // namespace sim
