// An HFA384x-class 802.11b MAC controller: the command/status registers
// and the event bits, buffer access path 0 with its busy and error bits,
// frames in card memory named by frame ids, records with their length/id
// headers, information frames, and the firmware identities of the three
// families the controller is sold with. Commands complete at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/dev/net/bap_store.h"
#include "sim/dev/net/sta_join.h"

namespace sim {

class Hfa384x {
public:
	enum Family { LUCENT = 1, INTERSIL = 2, SYMBOL = 3 };
	// Event bits.
	static constexpr uint16_t EV_RX = 0x0001, EV_TX = 0x0002, EV_TXEXC = 0x0004,
	    EV_ALLOC = 0x0008, EV_CMD = 0x0010, EV_INFO = 0x0080;
	// The words the auxiliary port opens with (the driver shares them).
	static constexpr uint16_t AUX_KEY0 = 0xFE01, AUX_KEY1 = 0xDC23, AUX_KEY2 = 0xBA45;

	Hfa384x();
	// A card of a family: identities (card id, primary and station
	// firmware as major.minor.variant), channel list, rates, address.
	void preset(Family f, uint16_t card_id, const uint16_t station[3]);

	bool read(uint32_t off, uint32_t width, uint32_t *val);
	bool write(uint32_t off, uint32_t width, uint32_t val);
	bool irq_level() const { return (evstat_ & inten_) != 0; }

	// Records: the data words of each id the card knows.
	std::map<uint16_t, std::vector<uint16_t>> rids;
	void set_rid_bytes(uint16_t rid, const uint8_t *p, size_t n);
	// Faults: a read record whose header names another id, or length 0.
	std::map<uint16_t, uint16_t> rid_header_id;
	std::map<uint16_t, bool> rid_empty;
	// Record writes in order (id, data words).
	std::vector<std::pair<uint16_t, std::vector<uint16_t>>> rid_writes;
	// Data-port reads of a frame that come back wrong (the auto-increment
	// fault some firmware shows), counted down per word.
	unsigned bad_frame_reads = 0;
	// Commands issued (code, argument 0), and commands that fail.
	std::vector<std::pair<uint16_t, uint16_t>> commands;
	std::map<uint16_t, bool> fail_cmd;

	// A received frame: the 60-byte descriptor's fields and the body.
	void receive(const std::vector<uint8_t> &frame_with_descriptor);
	// An information frame of a type with its data words.
	void info(uint16_t type, const std::vector<uint16_t> &words, int length_override = -1);
	// An allocation event of a frame id the driver did not ask for.
	void spurious_alloc(uint16_t fid);
	// Told of each transmitted frame (descriptor and body).
	std::function<void(const std::vector<uint8_t> &)> on_transmit;
	// Completes transmissions, and their commands, only when told
	// (hold_tx), to test the ring.
	bool hold_tx = false;
	void complete_tx();
	std::vector<uint16_t> pending_tx;

	bool enabled = false, monitor = false;

	// The station firmware on an air: it scans for the desired network,
	// authenticates (open system) and associates by itself, reports the
	// link in information frames 0xF200, and carries data frames. The
	// card's owner links it: send puts a frame on the air (one at a
	// time, in order), tune sets the channel, after runs fn ns later in
	// virtual time.
	std::function<void(std::vector<uint8_t>)> air_send;
	std::function<void(unsigned)> air_tune;
	std::function<void(uint64_t, std::function<void()>)> after;
	// A frame heard on the tuned channel (without its FCS), at rate
	// (500 kb/s units) and signal (dBm).
	void heard(const std::vector<uint8_t> &frame, uint8_t rate, int signal_dbm);
	uint64_t wep_sealed = 0, wep_opened = 0, wep_bad = 0;
	uint64_t resets = 0;
	// The auxiliary port's card memory (23-bit word-addressed by page and
	// offset) and its EEPROM plug area.
	std::map<uint32_t, uint16_t> aux_mem;
	std::vector<uint16_t> eeprom;
	// The card's option and host-control registers beside the
	// controller's (0x40, 0x42), and the resets through the former.
	uint16_t cor = 0, hcr = 0;
	uint64_t cor_resets = 0;

private:
	// Transmit buffers and received or information frames.
	uint16_t new_frame(size_t len, bool incoming);
	std::vector<std::vector<uint8_t>> rxq_;
	std::vector<std::vector<uint16_t>> infoq_;
	void event(uint16_t bits) { evstat_ |= bits; }
	void command(uint16_t cmd);
	void start_join();
	StaJoin join_;
	void link_status(uint16_t st);
	std::vector<uint8_t> mac() const;
	std::vector<uint8_t> desired_ssid() const;
	// WEP as the firmware does it when the host does not (0xFC28 bit
	// 0 without 0x10): the transmit key from 0xFC23, keys 0xFC24-0xFC27
	// of 5 or 13 bytes.
	bool wep_on() const;
	std::vector<uint8_t> wep_key(unsigned kid) const;
	bool wep_seal(std::vector<uint8_t> &f);
	bool wep_open(std::vector<uint8_t> &f);
	uint32_t wep_iv_ = 0;
	uint16_t data_read();

	uint16_t cmd_ = 0, param_[3] = {}, status_ = 0, resp_[3] = {};
	uint16_t infofid_ = 0, rxfid_ = 0, allocfid_ = 0, txfid_ = 0;
	uint16_t control_ = 0;
	uint16_t evstat_ = 0, inten_ = 0;
	uint16_t aux_page_ = 0, aux_off_ = 0;
	BapStore bap_;
};

} // namespace sim
