#include "sim/boards/boards.h"

namespace sim {

BoardDesc
board_de2120()
{
	BoardDesc b;
	b.name = "DE2120";
	b.ram_base = 0;
	b.ram_size = 128u << 20;
	b.cpu_hz = 500000000;
	b.attach_devices = [](Machine &) {};
	return b;
}

} // namespace sim
