// The TEAMASA_NPWR board of the IQ80310 family, registered in a library
// of its own for the images of its configuration.
#include "sim/boards/boards.h"
#include "sim/boards/iq80310.h"

namespace sim {

namespace {

BoardRegistration teamasa_npwr_registration("TEAMASA_NPWR", board_teamasa_npwr, {
	{"siop-trace", "1", "", "every SCSI script instruction the Symbios chip runs, on standard error"},
});

} // namespace

} // namespace sim
