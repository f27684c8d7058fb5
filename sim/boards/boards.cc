// The boards the machine can be, by configuration name.

#include "sim/boards/boards.h"

#include <vector>

namespace sim {

namespace {

struct BoardEntry {
	const char *name;
	BoardDesc (*make)();
};

const BoardEntry kBoards[] = {
	{"DE2120", board_de2120},
};

} // namespace

const BoardDesc *
board_find(const std::string &name)
{
	static std::vector<BoardDesc> made;
	for (auto &b : made)
		if (b.name == name)
			return &b;
	for (auto &e : kBoards) {
		if (name == e.name) {
			made.reserve(sizeof kBoards / sizeof kBoards[0]);
			made.push_back(e.make());
			return &made.back();
		}
	}
	return nullptr;
}

} // namespace sim
