// USB Ethernet adapter models: devices whose bulk endpoints carry frames
// between the board and a host TAP (or nowhere). Named on the command line
// as "--usb PORT=SPEC" with SPEC
//   cdce[:OPT]...   a communications-class Ethernet device (control
//                   interface with union and Ethernet descriptors, data
//                   interface whose second setting has bulk IN 1 and OUT 2);
//                   options: tap=NAME (the host TAP that is its cable),
//                   mac=12 hex digits, noether (no Ethernet descriptor),
//                   crc (a listed device that frames packets with their
//                   CRC-32), nounion (a listed device on one interface),
//                   rxstall=N (after the board's first frame the next N
//                   bulk IN transactions answer STALL, each after the halt
//                   was cleared)
//   axe[:OPT]...    an ASIX AX88772 (command words on the default pipe,
//                   a Marvell PHY model at the embedded address 0x10,
//                   {length, ~length} headers, several frames to a bulk IN
//                   transfer, its Rx control and multicast hash applied to
//                   what the wire brings); options tap=NAME, mac=, rxstall=,
//                   nophy (the chip names two PHY addresses where nothing
//                   answers)
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/dev/ether_crc.h"
#include "sim/dev/usb/script_dev.h"

namespace sim {
class Machine;
}

namespace sim::usb {

class EtherDev : public ScriptDev {
public:
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	// A frame from the wire (without CRC) towards the board.
	void receive(const uint8_t *p, size_t n);
	// The vendor requests of the chip; 0: none.
	uint16_t vid = 0x5a5a, pid = 0x0010;
	// Frames (without CRC) the board sent.
	std::function<void(const uint8_t *, size_t)> tx;

	uint8_t mac[6] = {0x02, 0x00, 0x5a, 0x0e, 0x00, 0x01};
	bool crc = false;		// a CRC-32 follows every frame both ways
	bool raw_ip = false;		// IP packets, no Ethernet: its cable a host TUN
	uint32_t mps = 512;
	uint64_t rx_frames = 0, tx_frames = 0, tx_bad_crc = 0;
	size_t rx_queue_max = 64;	// frames held for the board before drops
	uint64_t rx_dropped = 0;
	uint64_t rx_stalls_left = 0;
	uint64_t pull_at_tx = 0;	// the plug comes out after this sent frame
	uint64_t rx_filtered = 0, tx_bad_header = 0, tx_pads = 0;

protected:
	// Whether a bulk OUT packet of len bytes ends the transfer gathered so
	// far in acc (by default a short packet does).
	virtual bool out_done(const Bytes &acc, uint32_t len) { (void)acc; return len != mps; }
	// Whether the device takes a frame from the wire (its filter).
	virtual bool accept(const uint8_t *, size_t) { return true; }
	// Appends a frame to bulk IN transfer t in the device's framing;
	// false when t cannot take it (the frame starts a transfer of its own).
	virtual bool frame_in(Bytes &t, const uint8_t *p, size_t n);
	// A whole bulk OUT transfer: the frames in it go to send().
	virtual void frames_out(const Bytes &t);
	void send(const uint8_t *p, size_t n);

private:
	std::deque<Bytes> rxq_;
	size_t rx_pos_ = 0;
	bool rx_zlp_ = false;
	Bytes txf_;
};

// The options every adapter model takes: tap=NAME, mac=12 hex digits,
// rxstall=COUNT, pulltx=COUNT (the plug comes out just after the board's
// COUNTth frame, its receive transfer waiting). True when o was one of them (err set when malformed).
bool	ether_common_option(EtherDev *, const std::string &o, std::string *tap, std::string *err);
// A string descriptor of ASCII text.
ScriptDev::Bytes usb_string_desc(const std::string &);
// The chip models of ether_chips.cc by name (null and err empty for no
// such name).
std::unique_ptr<EtherDev> make_ether_chip(const std::string &name,
    const std::vector<std::string> &opts, Machine &, std::string *tap, std::string *err);

// The model a SPEC names when it is one of these (null and err empty
// otherwise; null with err set when malformed).
std::unique_ptr<Function> make_ether_function(const std::string &spec, Machine &m,
    std::string *err);

} // namespace sim::usb
