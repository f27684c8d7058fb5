// High-speed HID interfaces with one interrupt IN endpoint, each with its
// report descriptor: the raw device (report ids 1 and 3, or none), whose
// output report queues a fixed run of input reports, one with an id the
// descriptor does not have and one with nothing after its id; a boot
// keyboard, a five-button mouse with a wheel and a Z axis and a touch
// screen, each with a scripted run of input reports ready for when its
// pipe opens; a Cypress serial adapter (8-byte reports, or 32-byte ones
// as the DeLorme GPS has, and an interrupt OUT endpoint) that answers DTR
// with carrier and characters; a
// TEMPer thermometer that answers its commands in a feature report; and
// an eGalax touch panel (a vendor interface, not HID). What the host
// sends them is logged on stderr, one "hid: " line each.
#pragma once

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

enum class HidKind { Raw, RawIds13, Keyboard, Mouse, Touch, Cycom, Cycom32, Temper, Egalax };

class HidDev : public ScriptDev {
public:
	explicit HidDev(bool ids) : HidDev(ids ? HidKind::RawIds13 : HidKind::Raw) {}
	explicit HidDev(HidKind kind);

	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	void set_report(const Bytes &setup, const Bytes &data);

	HidKind kind_;
	Bytes report_desc_;
	Bytes feature_;		// the TEMPer's answer
	uint8_t command_ = 0;	// the TEMPer's command being sent
};

} // namespace sim::usb
