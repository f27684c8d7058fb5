// The CP3100: the IQ80321 board with its own devices, the Intel 31244
// SATA chip as device 1 on source 29.
#include "sim/boards/iq80321.h"
#include "sim/boards/boards.h"

namespace sim {

BoardDesc
board_cp3100()
{
	return iq80321_built({"CP3100", {{1, 1, 29}}, 1, "art31244"});
}

namespace {

BoardRegistration cp3100_registration("CP3100", board_cp3100);

} // namespace

} // namespace sim
