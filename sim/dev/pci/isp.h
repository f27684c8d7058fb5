// A QLogic-style parallel SCSI host adapter chip on PCI: the bus
// interface registers (configuration, interrupt control and status,
// semaphore, the bit-banged NVRAM), the mailbox registers, the RISC's
// host command register, and a firmware that lives in the RISC's memory.
// The ROM monitor answers the download commands; the firmware, once
// started, answers the set-up commands, takes the request queue in host
// memory and posts status entries to the response queue, running each
// command against the SCSI bus model. A dual-bus 12160 by default; a
// 1040 (product 0x1020) as option; or a Fibre Channel 2100, 2200 or 2312
// (product 0x2100, 0x2200; 0x2300, 0x2312, 0x6312, 0x2322 or 0x6322), or a
// 24xx/25xx (0x2422, 0x2432, 0x2532: a 32-bit bus interface, mailboxes at
// 0x80, a host command register at 0x48, its settings in flash), on a private loop whose ports are bus 0's
// targets, target t at loop id t + 2 (so the driver's target numbers are
// not the loop ids), or a 24xx behind a switch.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/dev/pci/pci.h"
#include "sim/dev/scsi/scsi_bus.h"
#include "sim/machine/machine.h"

namespace sim::pci {

// A scatter/gather segment a request names.
struct IspSeg {
	uint32_t addr, len;
};

struct IspConfig {
	uint16_t product = 0x1216;	// 12160
	uint8_t revision = 0x06;
	uint8_t conf0_rev = 3;		// BIU configuration 0 on a 1020-product chip (3: 1040)
	bool io_bar_at_14 = false;	// no memory window: the driver falls back to I/O
	// The firmware the ROM starts when nothing was downloaded.
	std::array<uint16_t, 3> resident = {7, 65, 0};
	uint16_t max_commands = 256;	// GET FIRMWARE STATUS
	bool bad_echo = false;		// the register test reads mailbox 3 back wrong
	bool bad_sum = false;		// a download's checksum never verifies
	bool dead_start = false;	// 24xx: the firmware start leaves 0xdead in mailbox 1
	bool stuck_reset = false;	// the soft-reset bit never clears
	// The NVRAM: fitted, and with a good sum.
	bool nvram = true;
	bool nvram_good_sum = true;
	// The loop after bring-up (Fibre Channel): once this many commands
	// have run, drop it (then bring it back up after back_ms virtual
	// milliseconds, 0: never) or go through a LIP; a port (bus 0's
	// target) that left with the drop and does not come back.
	uint64_t drop_after = 0, lip_after = 0;
	uint32_t back_ms = 0;
	int gone_port = -1;
	// The 24xx holds this command (counted from 1) unanswered until the
	// host aborts it; 0: none.
	uint64_t hang_at = 0;
	// 24xx behind the switch: once this many commands have run, the name
	// server's list changes and the firmware says so, naming the channel
	// change_chan in mailbox 3; 0: never.
	uint64_t change_after = 0;
	uint16_t change_chan = 0;
	// 24xx: a switch instead of the private loop, its name server
	// answering CT pass-through entries; bus 0's target t at port id
	// 0x020100 + t once logged in at a handle of the host's, each of our
	// channels at 0x010100 + channel. The firmware takes several ids.
	bool fabric = false, multi_id = false;
};

class Isp : public PciFunction {
public:
	Isp(Machine &m, PciHost *host, const IspConfig &cfg);

	bool mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val) override;
	// A 2100 tells the cache-line size the host gave it (standard error).
	void conf_written(uint32_t reg) override;
	bool mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val) override;
	bool reg_read(uint32_t off, uint32_t *v);
	bool reg_write(uint32_t off, uint32_t v);

	const IspConfig cfg;
	bool dual() const { return cfg.product == 0x1216 || cfg.product == 0x1240 || cfg.product == 0x1280; }
	bool fc() const { return cfg.product == 0x2100 || cfg.product == 0x2200 || fc2300() || fc24(); }
	bool fc24() const
	{
		return cfg.product == 0x2422 || cfg.product == 0x2432 || cfg.product == 0x2532;
	}
	// The 2300 family keeps its queue indices and its interrupt reason in
	// BIU registers.
	bool fc2300() const
	{
		return cfg.product == 0x2300 || cfg.product == 0x2312 || cfg.product == 0x6312 ||
		    cfg.product == 0x2322 || cfg.product == 0x6322;
	}
	// What INIT FIRMWARE read: the Fibre Channel control block.
	std::vector<uint8_t> icb;
	bool loop_up = false;
	std::array<scsi::Bus, 2> buses;
	// Test hooks on a running loop: it goes down (its ports unreachable,
	// the firmware not ready), comes back with its ports' database
	// changed, or goes through a LIP.
	void drop_loop();
	void restore_loop();
	void raise_lip();
	// The name server's list changed: told to our channel chan.
	void name_server_changed(uint16_t chan);
	bool port_gone = false;	// cfg.gone_port left with the drop
	std::vector<uint32_t> held_;	// handles of commands held unanswered
	uint64_t aborts = 0;
	// The fabric: the target logged in at each handle (-1: none), the
	// virtual ports INIT FIRMWARE MULTI ID named.
	std::array<int16_t, 2048> logged_in;
	unsigned vports = 0;
	uint64_t fabric_logins = 0, name_server_lists = 0;

	// The RISC's memory in 16-bit words and the firmware state.
	std::vector<uint16_t> ram = std::vector<uint16_t>(65536, 0);
	// A 24xx loads 32-bit words by DMA, anywhere; the sum is of them all.
	std::map<uint32_t, uint32_t> ram32;
	uint32_t ram32_sum = 0;
	bool running = false;		// firmware started (else the ROM monitor)
	std::array<uint16_t, 3> fw_rev{};
	// Faults: a mailbox register that echoes wrong in the register test,
	// the next mailbox command's status.
	bool bad_echo = false;
	uint16_t next_status = 0;
	// What the host did: every mailbox opcode, commands run, entries taken.
	std::vector<uint16_t> opcodes;
	uint64_t commands = 0, markers = 0, bytes_in = 0, bytes_out = 0;
	std::array<uint16_t, 2> initiator_id{7, 7};
	uint16_t features = 0;
	uint64_t fast_posted = 0;	// completions sent by handle alone
	// The serial NVRAM's words (128 on the larger parts, 64 on the 1040).
	std::vector<uint16_t> nvram;
	// What SET TARGET PARAMS asked per bus and target: flags, offset << 8 |
	// period.
	std::array<std::array<std::array<uint16_t, 2>, 16>, 2> tparams{};

private:
	void update_intr();
	uint8_t *dma(uint64_t addr, uint32_t len);
	void mailbox();
	void run_requests();
	void run_t7(const std::array<uint8_t, 64> &req, std::vector<IspSeg> &segs);
	uint32_t exchange(scsi::Target *t, scsi::Exchange &x, const std::vector<IspSeg> &segs,
	    uint64_t *room);
	std::vector<uint8_t> sense_of(scsi::Target *t, uint8_t lun);
	void post(const std::array<uint8_t, 64> &e);
	void flush_posts();
	void chip_reset();
	void nvram_clock(uint16_t v);
	void schedule_mailbox();
	void schedule_event();
	void make_nvram();
	void make_fc_nvram();
	void make_flash_nvram();
	bool reg_read_2400(uint32_t off, uint32_t *v);
	bool reg_write_2400(uint32_t off, uint32_t v);
	void hccr_2400(uint32_t v);
	bool fc_mailbox(uint16_t op, std::array<uint16_t, 8> &o);
	bool reachable(unsigned t) const;
	int target_at(unsigned handle) const;
	bool fabric_entry(uint8_t *p);
	void name_server(uint8_t *p);
	uint32_t mbox_base() const { return fc24() ? 0x80 : fc2300() ? 0x40 : fc() ? 0x10 : 0x70; }
	uint32_t risc_to_host() const;
	// The 2100's status, semaphore, mailbox 0 and response-in registers
	// read torn once right after the RISC changes them.
	enum : uint8_t { TORN_ISR = 1, TORN_SEMA = 2, TORN_MBOX0 = 4, TORN_RSPIN = 8 };
	void unsettle(uint8_t regs)
	{
		if (cfg.product == 0x2100)
			torn_ |= regs;
	}
	uint16_t settle(uint8_t reg, uint16_t v)
	{
		if (!(torn_ & reg))
			return v;
		torn_ &= (uint8_t)~reg;
		return (uint16_t)(v ^ 0xffff);
	}

	Machine &m_;
	PciHost *host_;
	uint16_t conf1_ = 0, icr_ = 0, sema_ = 0, hccr_ = 0, nvram_ = 0;
	bool stuck_icr_ = false;	// the parallel chips' reset bit, held by stuck_reset
	// 24xx: control/status and the flash's address register.
	uint32_t csr_ = 0, flash_addr_ = 0;
	bool risc_int_ = false, paused_ = false, mbox_pending_ = false;
	uint64_t gen_ = 0;
	bool event_due_ = false;
	uint8_t torn_ = 0;
	// Fibre Channel events waiting for the mailboxes: the code, and the
	// channel a name-server change names.
	struct Event {
		uint16_t code, chan;
	};
	std::deque<Event> async_;
	bool ns_changed_ = false;	// a name-server change told, not yet asked about
	std::deque<uint32_t> fast_posts_;	// handles waiting for the mailboxes	// chip resets, so an answer due before one is dropped
	std::array<uint16_t, 12> in_{}, out_{};
	std::array<uint16_t, 0x50> dma_regs_{};
	// Queues: bus addresses and lengths, the firmware's own indices.
	uint64_t rq_addr_ = 0, rs_addr_ = 0;
	uint16_t rq_len_ = 0, rs_len_ = 0, rq_out_ = 0, rs_in_ = 0, rs_out_ = 0;
	std::deque<std::array<uint8_t, 64>> waiting_;	// completions the queue had no room for
	// The NVRAM's serial state: command bits taken, data bits to give.
	bool nv_started_ = false;
	unsigned nv_bits_ = 0, nv_out_ = 0;
	uint32_t nv_shift_ = 0;
	uint16_t nv_data_ = 0;
	bool nv_do_ = false;
};

} // namespace sim::pci
