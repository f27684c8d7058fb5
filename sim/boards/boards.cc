// The boards the machine can be, by configuration name.

#include "sim/boards/boards.h"

#include <deque>
#include <vector>

namespace sim {

namespace {

struct BoardEntry {
	const char *name;
	BoardDesc (*make)();
};

const BoardEntry kBoards[] = {
	{"DE2120", board_de2120},
	{"HDL_G", board_hdlg},
};

std::vector<BoardEntry> &
registered()
{
	static std::vector<BoardEntry> boards;
	return boards;
}

} // namespace

BoardRegistration::BoardRegistration(const char *name, BoardDesc (*make)())
{
	registered().push_back({name, make});
}

const BoardDesc *
board_find(const std::string &name)
{
	// A deque keeps the boards handed out where they are.
	static std::deque<BoardDesc> made;
	for (auto &b : made)
		if (b.name == name)
			return &b;
	for (auto &e : kBoards) {
		if (name == e.name) {
			made.push_back(e.make());
			return &made.back();
		}
	}
	for (auto &e : registered()) {
		if (name == e.name) {
			made.push_back(e.make());
			return &made.back();
		}
	}
	return nullptr;
}

} // namespace sim
