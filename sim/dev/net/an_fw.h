// The firmware of the an 802.11b cards: 16-bit registers, commands with
// the busy bit, one buffer access path, records that carry only a
// length word before their data, transmit and receive buffers named by
// frame ids, key records kept volatile and persistent (the persistent
// ones read back one at a time), and the link-status register. As an
// infrastructure station the firmware scans for the configured network,
// authenticates and associates by itself and reports the link.
// Commands complete at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/dev/net/bap_store.h"
#include "sim/dev/net/sta_join.h"

namespace sim {

class AnFirmware {
public:
	static constexpr uint16_t EV_RX = 0x0001, EV_TX = 0x0002, EV_TXEXC = 0x0004,
	    EV_ALLOC = 0x0008, EV_CMD = 0x0010, EV_LINK = 0x0080;
	static constexpr uint16_t LINK_ASSOCIATED = 0x0400, LINK_LOST = 0x8000;

	AnFirmware();
	bool read(uint32_t off, uint32_t width, uint32_t *val);
	bool write(uint32_t off, uint32_t width, uint32_t val);
	bool irq_level() const { return (evstat_ & inten_) != 0; }

	// The capability record's channel-set code and rates, the factory
	// address.
	void set_channel_code(uint16_t code);
	void set_rates(const std::vector<uint8_t> &rates);
	uint8_t mac[6] = {0x02, 0x00, 0x15, 0xF0, 0x00, 0x07};
	// Records by id: their data, without the length word.
	std::map<uint16_t, std::vector<uint8_t>> rids;
	std::vector<std::pair<uint16_t, std::vector<uint8_t>>> rid_writes;
	// Key records: what a read of the persistent list returns in turn
	// (each 26 bytes), and what the host wrote to the volatile list.
	std::vector<std::vector<uint8_t>> persistent;
	std::map<uint16_t, std::vector<uint8_t>> volatile_keys;
	// A fault: the command register reads busy until acknowledged.
	void stick_busy() { busy_ = true; }
	std::vector<uint16_t> acks;	// event-acknowledge writes
	std::vector<std::pair<uint16_t, uint16_t>> commands;	// code, argument
	std::map<uint16_t, bool> fail_cmd;
	std::map<uint16_t, bool> fail_rid_write;	// by record id
	// A file that gets a line per command ("cmd CODE ARG"), per record
	// written ("rid ID DATA" in hex) and per acknowledgement ("ack BITS"),
	// when named.
	std::string log;
	uint16_t rxmode = 0;
	bool mac_on = false;
	uint16_t sw0 = 0;
	uint64_t sent = 0, received = 0, resets = 0;
	// The buffer of the last transmit command as the host filled it:
	// descriptor, gap and payload.
	std::vector<uint8_t> last_tx;

	// A frame of the host's, as it leaves the card (802.11, no FCS).
	std::function<void(std::vector<uint8_t>)> air_send;
	std::function<void(unsigned)> air_tune;
	std::function<void(uint64_t, std::function<void()>)> after;
	void heard(const std::vector<uint8_t> &frame, uint8_t rate, int signal_dbm);
	// A received frame placed as the card would (descriptor fields and
	// everything after it), for tests that build their own.
	void receive_raw(const std::vector<uint8_t> &buf);
	// The link-status register set and its event raised, as the
	// firmware reports a change.
	void report_link(uint16_t st) { link_status(st); }

private:
	void note(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
	void command(uint16_t cmd);
	void event(uint16_t bits) { evstat_ |= bits; }
	void read_rid(uint16_t id, uint16_t *result);
	void write_rid(uint16_t id);
	void transmit(uint16_t fid, uint16_t *result);
	void start_join();
	void joined();
	std::vector<uint8_t> own_mac() const;
	StaJoin join_;
	void link_status(uint16_t st);
	std::vector<uint8_t> ssid() const;
	uint16_t cfg16(size_t off) const;

	uint16_t cmd_ = 0, param_[3] = {}, status_ = 0, resp_[3] = {};
	uint16_t linkstat_ = 0;
	uint16_t rxfid_ = 0, allocfid_ = 0, txfid_ = 0;
	uint16_t evstat_ = 0, inten_ = 0;
	bool busy_ = false;
	size_t pers_next_ = 0;
	BapStore bap_;
	std::vector<std::vector<uint8_t>> rxq_;
	std::vector<std::pair<uint16_t, uint16_t>> txq_;	// completions: fid, event
	void tx_done(uint16_t fid, uint16_t bits);
};

} // namespace sim
