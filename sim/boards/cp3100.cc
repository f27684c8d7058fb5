// The CP3100: the IQ80321 board with its own devices, the Intel 31244
// SATA chip as device 1 on source 29; a 53c875 SCSI adapter as device 2
// and the gigabit card as device 3 share source 30, when the machine has
// disks for the SCSI bus and a host link.
#include "sim/boards/iq80321.h"
#include "sim/boards/boards.h"

namespace sim {

BoardDesc
board_cp3100()
{
	return iq80321_built({"CP3100", {{1, 1, 29}, {2, 1, 30}, {3, 1, 30}}, 1, "art31244", 2, "siop",
	    3, "wm"});
}

namespace {

BoardRegistration cp3100_registration("CP3100", board_cp3100);

} // namespace

} // namespace sim
