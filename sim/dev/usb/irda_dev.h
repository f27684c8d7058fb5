// IrDA dongles as scripted devices (script_dev.*): bulk OUT 0x01 and bulk
// IN 0x82 on interface 0, high speed with 512-byte packets.
//
// Bridge-class variants (interface 0xfe/2/0, the 12-byte class descriptor):
//   0 the class request answers, every speed (wBaudRate 0x01ff);
//   1 only the standard request answers, up to 57600 (wBaudRate 0x001f);
//   2 neither answers, the descriptor sits in the configuration;
//   3 no descriptor anywhere; 4 one of 5 bytes in the configuration;
//   5 no bulk OUT endpoint;
//   6 a Sigmatel StIR4210 (0x066f:0x4210, release 0x0102), class request.
#pragma once

#include <memory>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

std::unique_ptr<ScriptDev> make_irda_function(int variant);

// The bridge dongle of a board's command line ("irda", variant 0) facing
// a mirror: a one-byte transfer is a settings header, logged on standard
// error as "irda: header XX"; a longer one is a frame, logged as
// "irda: sent XX ..." and received back behind a zero header byte.
std::unique_ptr<ScriptDev> make_mirrored_irda();

// The STIr4200 (0x066f:0x4200): vendor-class interface, register writes
// (0x40, 3) taken, register reads (0xc0, 1) answered with `fifo_status`
// whatever the register, and a zero-length packet on bulk IN whenever no
// received bytes wait, as the chip does while the line is quiet.
class Stir4200 : public ScriptDev {
public:
	Handshake setup(int ep, const uint8_t req[8]) override;
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;
	uint8_t fifo_status = 0;
	// The board's adapter faces a mirror: each SIR frame sent (after its
	// 0x55 0xaa length header) is logged on standard error as
	// "stir: sent XX ..." and comes back as received bytes.
	bool mirror = false;

private:
	Bytes sending_;
};

std::unique_ptr<Stir4200> make_stir_function();
// The adapter of a board's command line ("stir4200"), facing a mirror.
std::unique_ptr<Stir4200> make_mirrored_stir();

} // namespace sim::usb
