// A Fusion-MPT I/O controller function: the register window (doorbell
// with its handshake, the diagnostic key and reset, interrupt status and
// mask, request and reply queues) and the resident firmware answering the
// messages: IOC and port facts, IOC init, port enable, event notification
// and acknowledgement, configuration pages of a parallel-SCSI port, SCSI
// I/O requests run against the SCSI bus model, task management. A
// 53c1030 by default; a Fibre Channel IOC as option.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "sim/dev/pci/pci.h"
#include "sim/dev/scsi/scsi_bus.h"
#include "sim/machine/machine.h"

namespace sim::pci {

struct MptConfig {
	uint16_t product = 0x0030;	// 53c1030
	uint8_t revision = 0x08;
	bool fc = false;		// a Fibre Channel port (FC929X)
	bool io_bar_at_14 = false;	// a window the driver cannot use
	uint16_t credits = 64;		// GlobalCredits
	uint16_t frame_words = 32;	// ReqFrameSize
	uint8_t port_id = 7;		// the port's own SCSI id
	uint16_t proto_flags = 0x08;	// initiator role
	uint8_t start_state = 1;	// 1 Ready; 2 Running
	uint8_t start_who = 0;		// WhoInit of a start in Running state
	uint32_t capabilities = 0x003e0900;	// port page 0: P 9, O 62
};

class Mpt : public PciFunction {
public:
	Mpt(Machine &m, PciHost *host, const MptConfig &cfg);

	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;
	bool reg_read(uint32_t off, uint32_t *v);
	bool reg_write(uint32_t off, uint32_t v);

	const MptConfig cfg;
	scsi::Bus bus;

	uint8_t state = 1;		// doorbell state bits
	uint8_t who = 0;		// WhoInit
	// Faults: a doorbell whose in-use bit never clears; an IOC that does
	// not come back from a message-unit reset (a hard reset mends it);
	// requests swallowed without a reply.
	bool wedged = false;
	bool stuck_reset = false;
	unsigned lose_next = 0;
	// A handshake reply padded with this many extra words.
	unsigned pad_reply_words = 0;
	// Counts.
	uint64_t soft_resets = 0, hard_resets = 0, handshakes = 0, requests = 0;
	uint64_t bytes_in = 0, bytes_out = 0;
	// Handshake messages as the IOC took them, in words.
	std::vector<std::vector<uint32_t>> messages;
	// The first 64 bytes of the last request posted of each function.
	std::array<std::array<uint8_t, 64>, 256> last_request{};
	// Reply frames the host has lent and not had back.
	std::deque<uint32_t> free_frames;
	uint64_t frames_lent = 0;
	std::set<uint32_t> lent_addrs;	// every frame ever lent
	// Event acknowledgements: (Event, EventContext).
	std::vector<std::pair<uint32_t, uint32_t>> acks;
	// Every SCSI I/O request's list as walked: chain element offsets from
	// the frame's start, and simple elements per segment (the frame first).
	struct SglLog {
		std::vector<uint32_t> chains;
		std::vector<uint32_t> per_segment;
		std::vector<uint32_t> flags;	// of every element, in order
		uint32_t chain_offset = 0;
		uint8_t control_attr = 0;
	};
	std::vector<SglLog> sgl_log;
	// The configuration pages: port pages 0-2, per target device pages 0-1.
	std::array<uint32_t, 2> port0{}, port1{};
	std::array<uint32_t, 18> port2{};
	std::array<std::array<uint32_t, 2>, 16> dev0{};
	std::array<std::array<uint32_t, 3>, 16> dev1{};
	uint64_t page_writes = 0;
	// Config replies with this IOC status (next n).
	uint16_t cfg_status = 0;
	unsigned cfg_status_next = 0;
	// The next header reply names the page this many numbers on.
	uint8_t cfg_renumber = 0;
	// An event to post through the notification's context.
	void post_event(uint32_t event, bool ack, const std::vector<uint32_t> &data,
	    uint32_t event_ctx = 0x1234);
	// A reply descriptor put on the queue as is (tests of stray ones).
	void push_descriptor(uint32_t d);
	// An address reply of the bytes given in the next lent frame.
	bool push_frame(const std::vector<uint8_t> &bytes);
	// The next SCSI I/O replies' overrides: IOC status, SCSI status and
	// state, transfer count (−1: as moved); applied once each.
	struct IoOverride {
		uint16_t ioc_status;
		uint8_t scsi_status, scsi_state;
		int64_t count;
		uint8_t flags;
	};
	std::deque<IoOverride> io_overrides;
	// The next handshake replies as given, their MsgLength byte included
	// (at least 4 bytes each).
	std::deque<std::vector<uint8_t>> hs_overrides;

private:
	void update_intr();
	uint8_t *dma(uint64_t addr, uint32_t len);
	void doorbell_write(uint32_t v);
	void handshake_message();
	void reply_halfwords(const std::vector<uint8_t> &bytes, bool as_is = false);
	void reset_ioc(uint8_t to);
	void post(uint32_t addr);
	void scsi_io(uint32_t addr, const uint8_t *f);
	void config(uint32_t addr, const uint8_t *f);
	bool address_reply(std::vector<uint8_t> r);
	uint32_t *page(uint8_t type, uint8_t num, uint32_t addr, uint32_t *words, uint8_t *attr);
	void init_pages();
	void negotiate(unsigned t);

	Machine &m_;
	PciHost *host_;
	uint32_t intstat_ = 0, mask_ = 9;
	// The handshake: idle, taking words, giving half-words.
	enum class Hs { Idle, Words, Reply } hs_ = Hs::Idle;
	uint32_t hs_want_ = 0;
	std::vector<uint32_t> hs_in_;
	std::vector<uint16_t> hs_out_;
	size_t hs_pos_ = 0;
	uint16_t cur_half_ = 0;
	unsigned key_pos_ = 0;
	bool diag_open_ = false;
	std::deque<uint32_t> replies_;
	std::deque<std::vector<uint8_t>> waiting_;	// replies without a frame yet
	uint32_t event_ctx_ = 0;
	bool events_on_ = false;
};

} // namespace sim::pci
