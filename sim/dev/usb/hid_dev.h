// A high-speed HID interface with one interrupt IN endpoint: its report
// descriptor has report ids 1 and 3 (or none), and each output report it
// is sent queues a fixed run of input reports, one with an id the
// descriptor does not have and one with nothing after its id.
#pragma once

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

class HidDev : public ScriptDev {
public:
	explicit HidDev(bool ids);

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	bool ids_;
	Bytes report_desc_;
};

} // namespace sim::usb
