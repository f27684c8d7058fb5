// A scanner that carries SCSI over USB (an HP Scanjet 5300C): the command
// arrives on bulk OUT 2, data go on bulk IN 1 or OUT 2, and a one-byte
// status follows on interrupt IN 3. It answers INQUIRY as a processor
// device and TEST UNIT READY; anything else gets a failing status byte.
#pragma once

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class ScsiScanner : public ScriptDev {
public:
	ScsiScanner();
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	uint32_t commands = 0;
};

} // namespace sim::usb
