#include "sim/dev/pci/isp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::pci {

namespace {

uint16_t
le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

void
put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

void
put_name(uint8_t *p, uint64_t w)
{
	for (int i = 0; i < 8; i++)
		p[i] = (uint8_t)(w >> (56 - 8 * i));
}

// Every layout starts "ISP" with its version in byte 4.
void
sign_nvram(std::vector<uint8_t> &b, uint8_t version)
{
	b[0] = 'I';
	b[1] = 'S';
	b[2] = 'P';
	b[4] = version;
}

// The last byte makes the bytes sum to 0 (or, as a fault, to 1).
void
seal_nvram(std::vector<uint8_t> &b, bool good, std::vector<uint16_t> &words)
{
	uint8_t sum = 0;
	for (size_t i = 0; i + 1 < b.size(); i++)
		sum = (uint8_t)(sum + b[i]);
	b.back() = (uint8_t)(0x100 - sum + (good ? 0 : 1));
	words.resize(b.size() / 2);
	for (size_t i = 0; i < words.size(); i++)
		words[i] = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
}

// The loop: our port at loop id 125 (AL_PA 0x01); bus target t at loop id
// t + FC_FIRST_LOOPID, its AL_PA the loop's table entry for that id.
constexpr uint16_t FC_OWN_LOOPID = 125, FC_FIRST_LOOPID = 2;
constexpr uint8_t FC_OWN_ALPA = 0x01;
constexpr uint8_t FC_ALPA[18] = {0xef, 0xe8, 0xe4, 0xe2, 0xe1, 0xe0, 0xdc, 0xda, 0xd9, 0xd6,
	0xd5, 0xd4, 0xd3, 0xd2, 0xd1, 0xce, 0xcd, 0xcc};
constexpr uint64_t FC_PORT_NAME = 0x210000e08b00c0deull, FC_NODE_NAME = 0x200000e08b00c0deull;
// The switch: its controller's and name server's handles and port ids,
// where its disks and our channels sit.
constexpr uint16_t FC_CONTROLLER_HANDLE = 0x7fe;
constexpr uint32_t FC_CONTROLLER_ID = 0xfffffe, FC_NAME_SERVER_ID = 0xfffffc,
	FC_FIRST_DISK_ID = 0x020100, FC_OWN_ID = 0x010100;
// The name server's commands and its accept.
constexpr uint16_t CT_GID_FT = 0x171, CT_RFT_ID = 0x217, CT_ACCEPT = 0x8002;
uint64_t
fc_target_name(unsigned t, bool node)
{
	return (node ? 0x2000000000000000ull : 0x2100000000000000ull) | 0x5a0000ull | t;
}

// A CDB's length by its opcode's group.
constexpr uint8_t CDB_GROUP_LEN[8] = {6, 10, 10, 16, 16, 12, 16, 16};
// Mailbox status words.
constexpr uint16_t MB_OK = 0x4000, MB_INVALID = 0x4001, MB_FAILED = 0x4003, MB_ERROR = 0x4005,
	MB_PARAM = 0x4006;
// Bus interface offsets.
constexpr uint32_t BIU_CONF0 = 0x04, BIU_CONF1 = 0x06, BIU_ICR = 0x08, BIU_ISR = 0x0a,
	BIU_SEMA = 0x0c, BIU_NVRAM = 0x0e;
// The RISC block's offsets past 0x80: processor status, host command.
constexpr uint32_t RISC_PSR = 0x20, RISC_HCCR = 0x40;

} // namespace

Isp::Isp(Machine &m, PciHost *host, const IspConfig &c)
    : PciFunction(0x1077, c.product, 0x01000000u | c.revision), cfg(c), m_(m), host_(host)
{
	add_bar(0x10, BarKind::Io, 256);
	add_bar(0x14, c.io_bar_at_14 ? BarKind::Io : BarKind::Mem32, 4096);
	set_pin(1);
	set_masks(0x0c, 0x0000ffff);
	logged_in.fill(-1);
	chip_reset();
	make_nvram();
}

void
Isp::conf_written(uint32_t reg)
{
	if (cfg.product == 0x2100 && reg == 0x0c)
		fprintf(stderr, "isp: cache line size %u\n", peek(0x0c) & 0xff);
}

// Settings as a board's set-up utility would leave them: initiator id 7,
// a 3 s reset delay, 250 ms selection time-out, queue depth 256, every
// target enabled for disconnect, parity, wide, sync, tags and
// renegotiation at period 10, throttle 16, offset 10 (12 on the 1040,
// whose driver caps it at 8).
void
Isp::make_nvram()
{
	if (!cfg.nvram)
		return;
	if (fc24()) {
		make_flash_nvram();
		return;
	}
	if (fc()) {
		make_fc_nvram();
		return;
	}
	const bool small = cfg.product == 0x1020;
	std::vector<uint8_t> b(small ? 128 : 256, 0);
	sign_nvram(b, small ? 2 : 1);
	auto target = [small](uint8_t *t, int enbit) {
		t[0] = 0xf9;
		t[1] = 16;
		t[2] = 10;
		t[3] = (uint8_t)((small ? 12 : 10) | 1 << enbit);
	};
	if (small) {
		b[5] = 7 << 4;
		b[6] = 3;
		b[9] = 9 | 0x30 | 0xc0;
		b[10] = 8;
		b[12] = 250;
		b[14] = 0;
		b[15] = 1;
		for (int t = 0; t < 16; t++)
			target(&b[28 + 6 * t], 4);
	} else {
		b[16] = 0x02;
		for (int bus = 0; bus < 2; bus++) {
			uint8_t *p = &b[112 * bus];
			p[24] = 7;
			p[25] = 3;
			p[28] = 9 | 0x30;
			p[30] = 250;
			p[33] = 1;
			for (int t = 0; t < 16; t++)
				target(&p[40 + 6 * t], cfg.product == 0x1216 || cfg.product == 0x1016 ? 5 : 4);
		}
	}
	seal_nvram(b, cfg.nvram_good_sum, nvram);
}

// A 2200's settings: version 1, options 0x0106, frame length 1024,
// allocation 256, throttle 16, 3 retries 5 apart, hard loop id 125 and the
// board's names (port 0x210000e0_8b00c0de, node 0x200000e0_8b00c0de).
void
Isp::make_fc_nvram()
{
	std::vector<uint8_t> b(256, 0);
	sign_nvram(b, 1);
	put16(&b[8], 0x0106);
	put16(&b[10], 1024);
	put16(&b[12], 256);
	put16(&b[14], 16);
	b[16] = 3;
	b[17] = 5;
	put_name(&b[18], FC_PORT_NAME);
	put16(&b[26], FC_OWN_LOOPID);
	put_name(&b[30], FC_NODE_NAME);
	seal_nvram(b, cfg.nvram_good_sum, nvram);
}

// A 24xx's settings in its flash (128 32-bit words, little-endian): frame
// length 2048, throttle 16, hard loop id 125, the board's names and
// firmware options 1 = 0x0002; the last word makes the words sum to 0.
void
Isp::make_flash_nvram()
{
	std::vector<uint8_t> b(512, 0);
	sign_nvram(b, 1);
	put16(&b[12], 2048);
	put16(&b[14], 16);
	put16(&b[18], FC_OWN_LOOPID);
	put_name(&b[20], FC_PORT_NAME);
	put_name(&b[28], FC_NODE_NAME);
	put32(&b[44], 0x0002);
	uint32_t sum = 0;
	for (size_t i = 0; i + 4 < b.size(); i += 4)
		sum += le32(&b[i]);
	put32(&b[508], (uint32_t)(0u - sum + (cfg.nvram_good_sum ? 0 : 1)));
	nvram.resize(256);
	for (size_t i = 0; i < nvram.size(); i++)
		nvram[i] = le16(&b[2 * i]);
}

// The serial part: chip select bit 1, clock bit 0, data in bit 2, data
// out bit 3; a start bit, the read opcode and the address MSB first on
// rising clocks, then the word MSB first.
void
Isp::nvram_clock(uint16_t v)
{
	const bool cs = v & 2, rise = (v & 1) && !(nvram_ & 1);
	if (!cs) {
		nv_started_ = false;
		nv_bits_ = nv_out_ = 0;
		nv_do_ = false;
		return;
	}
	if (!rise || nvram.empty())
		return;
	const unsigned want = nvram.size() > 64 ? 11 : 9;
	if (nv_out_ != 0) {
		nv_out_--;
		nv_do_ = (nv_data_ >> nv_out_) & 1;
		return;
	}
	const bool di = v & 4;
	if (!nv_started_) {
		if (di) {
			nv_started_ = true;
			nv_shift_ = 1;
			nv_bits_ = 1;
		}
		return;
	}
	nv_shift_ = nv_shift_ << 1 | di;
	if (++nv_bits_ == want) {
		const uint32_t op = (nv_shift_ >> (want - 3)) & 3;
		const uint32_t addr = nv_shift_ & (want == 11 ? 0x7f : 0x3f);
		nv_data_ = op == 2 && addr < nvram.size() ? nvram[addr] : 0xffff;
		nv_out_ = 16;
		nv_started_ = false;
		nv_bits_ = 0;
	}
}

uint8_t *
Isp::dma(uint64_t addr, uint32_t len)
{
	if (host_ != nullptr)
		return master_enabled() ? host_->dma_ptr(*this, addr, len) : nullptr;
	if (addr > 0xffffffffu || !m_.ram.contains((uint32_t)addr, len))
		return nullptr;
	return m_.ram.host((uint32_t)addr);
}

void
Isp::update_intr()
{
	if (host_ != nullptr)
		host_->set_pin_level(*this, risc_int_ && (icr_ & (fc() ? 0x08 : 0x04)));
}

// The 2312's interrupt reason: 0x8000 while raised, mailbox 0 in the
// upper half for mailbox news (0x10 an answer, 0x12 an event), else 0x13
// for new responses.
uint32_t
Isp::risc_to_host() const
{
	if (!risc_int_)
		return 0;
	if (sema_)
		return (uint32_t)out_[0] << 16 | 0x8000 | ((out_[0] & 0xc000) == 0x4000 ? 0x10 : 0x12);
	return 0x8013;
}

void
Isp::chip_reset()
{
	running = false;
	paused_ = false;
	mbox_pending_ = false;
	event_due_ = false;
	fast_posts_.clear();
	async_.clear();
	ns_changed_ = false;
	loop_up = false;
	gen_++;
	risc_int_ = false;
	sema_ = 0;
	torn_ = 0;
	in_.fill(0);
	out_.fill(0);
	rq_len_ = rs_len_ = 0;
	rq_out_ = rs_in_ = rs_out_ = 0;
	waiting_.clear();
	features = 0;
	update_intr();
}

bool
Isp::mem_read(uint32_t, uint64_t off, uint32_t width, uint32_t *val)
{
	if (fc24()) {
		// A 32-bit bus interface below the 16-bit mailboxes.
		if (off >= 256 || width != (off < 0x80 ? 4u : 2u))
			return false;
		return reg_read_2400((uint32_t)off, val);
	}
	if (width != 2 || off >= 256)
		return false;
	return reg_read((uint32_t)off, val);
}

bool
Isp::mem_write(uint32_t, uint64_t off, uint32_t width, uint32_t val)
{
	if (fc24()) {
		if (off >= 256 || width != (off < 0x80 ? 4u : 2u))
			return false;
		return reg_write_2400((uint32_t)off, off < 0x80 ? val : val & 0xffff);
	}
	if (width != 2 || off >= 256)
		return false;
	return reg_write((uint32_t)off, val & 0xffff);
}

// The 24xx's registers. Its soft reset and DMA stop finish at once, and
// what the host acknowledges at 0x48 the older chips took at their
// semaphore.
bool
Isp::reg_read_2400(uint32_t off, uint32_t *v)
{
	*v = 0;
	if (off >= 0x80) {
		const unsigned n = (off - 0x80) / 2;
		*v = n < out_.size() ? out_[n] : 0;
		return true;
	}
	switch (off) {
	case 0x00:	// flash address: always ready
		*v = flash_addr_ | 0x80000000u;
		return true;
	case 0x04: {
		const uint32_t base = cfg.product == 0x2532 ? 0x7ff48000u : 0x7ffe0000u;
		const uint32_t w = flash_addr_ - base - 0x80;
		*v = flash_addr_ >= base + 0x80 && 2 * w + 1 < nvram.size()
		    ? (uint32_t)nvram[2 * w] | (uint32_t)nvram[2 * w + 1] << 16 : 0xffffffffu;
		return true;
	}
	case 0x08:
		*v = csr_;
		return true;
	case 0x0c:
		*v = icr_;
		return true;
	case 0x10:
		*v = risc_int_ ? 0x08 : 0;
		return true;
	case 0x1c:
		*v = in_[4];
		return true;
	case 0x20:
		*v = rq_out_;
		return true;
	case 0x24:
		*v = rs_in_;
		return true;
	case 0x28:
		*v = rs_out_;
		return true;
	case 0x44:
		*v = risc_to_host();
		return true;
	case 0x48:
		*v = paused_ ? 0x100 : 0;
		return true;
	case 0x2c: case 0x30: case 0x3c: case 0x40: case 0x4c: case 0x50: case 0x58:
		return true;
	}
	return false;
}

bool
Isp::reg_write_2400(uint32_t off, uint32_t v)
{
	if (off >= 0x80) {
		const unsigned n = (off - 0x80) / 2;
		if (n < in_.size())
			in_[n] = (uint16_t)v;
		return true;
	}
	switch (off) {
	case 0x00:
		flash_addr_ = v;
		return true;
	case 0x08:
		if (v & 1)
			chip_reset();
		csr_ = v & ~1u;
		return true;
	case 0x0c:
		icr_ = (uint16_t)v;
		update_intr();
		return true;
	case 0x1c:
		in_[4] = (uint16_t)v;
		if (running && rq_len_ != 0)
			run_requests();
		return true;
	case 0x28:
		if (running && rs_len_ != 0) {
			rs_out_ = (uint16_t)(v % rs_len_);
			flush_posts();
		}
		return true;
	case 0x48:
		hccr_2400(v);
		return true;
	case 0x04: case 0x20: case 0x24: case 0x2c: case 0x30: case 0x3c: case 0x40: case 0x4c:
	case 0x50: case 0x58:
		return true;
	}
	return false;
}

void
Isp::hccr_2400(uint32_t v)
{
	switch (v & 0xf0000000u) {
	case 0x10000000:	// RISC reset: back to the ROM monitor
		chip_reset();
		paused_ = true;
		break;
	case 0x30000000:
		paused_ = true;
		break;
	case 0x40000000:
		paused_ = false;
		break;
	case 0x50000000:
		if (!paused_ && !mbox_pending_) {
			mbox_pending_ = true;
			schedule_mailbox();
		}
		break;
	case 0xa0000000:	// the outbound mailboxes are free again
		sema_ = 0;
		risc_int_ = rs_len_ != 0 && rs_in_ != rs_out_;
		flush_posts();
		if (!fast_posts_.empty() || !async_.empty())
			schedule_event();
		break;
	}
	update_intr();
}

bool
Isp::reg_read(uint32_t off, uint32_t *v)
{
	const bool is1040 = cfg.product == 0x1020;
	*v = 0;
	if (off >= mbox_base() && off < mbox_base() + 16) {
		const unsigned n = (off - mbox_base()) / 2;
		*v = out_[n];
		if (n == 0 || n == 5)
			*v = settle(n == 0 ? TORN_MBOX0 : TORN_RSPIN, (uint16_t)*v);
		return true;
	}
	switch (off) {
	case 0x00:
		*v = 0x1077;
		return true;
	case 0x02:
		*v = cfg.product;
		return true;
	case BIU_CONF0:
		*v = is1040 ? cfg.conf0_rev : 0;
		return true;
	case BIU_CONF1:
		*v = conf1_;
		return true;
	case BIU_ICR:
		*v = (icr_ & ~1u) | (stuck_icr_ ? 1u : 0u);
		return true;
	case BIU_ISR:
		*v = settle(TORN_ISR, risc_int_ ? (fc() ? 0x08 : 0x04) : 0);
		return true;
	case BIU_SEMA:
		*v = settle(TORN_SEMA, sema_);
		return true;
	case BIU_NVRAM:
		*v = (nvram_ & 0x07) | (nv_do_ ? 0x08 : 0);
		return true;
	}
	if (fc2300() && off >= 0x10 && off < 0x1c) {
		const uint32_t r2h = risc_to_host();
		const uint16_t regs[6] = {in_[4], rq_out_, rs_in_, rs_out_, (uint16_t)r2h,
			(uint16_t)(r2h >> 16)};
		*v = regs[(off - 0x10) / 2];
		return true;
	}
	if (is1040 && off >= 0x20 && off < 0x50) {
		*v = dma_regs_[off];
		return true;
	}
	if (off >= 0x80) {
		const uint32_t bank = is1040 ? (conf1_ & 0x08 ? 0x100 : 0) : conf1_ & 0x300;
		if (bank == 0x300) {
			*v = dma_regs_[(off - 0x80) % dma_regs_.size()];
		} else if (bank == 0) {
			if (off - 0x80 == RISC_HCCR)
				*v = (paused_ ? 0x20 : 0) | (risc_int_ ? 0x80 : 0);
			else if (off - 0x80 == RISC_PSR)
				*v = 0x80;	// ultra capable
		}
	}
	return true;
}

bool
Isp::reg_write(uint32_t off, uint32_t v)
{
	const bool is1040 = cfg.product == 0x1020;
	if (off >= mbox_base() && off < mbox_base() + 16) {
		const unsigned n = (off - mbox_base()) / 2;
		in_[n] = (uint16_t)v;
		if (fc2300())
			return true;
		// Mailbox 4 carries the host's request-in index, mailbox 5 its
		// response-out index, once the queues are set up.
		if (n == 4 && running && rq_len_ != 0)
			run_requests();
		else if (n == 5 && running && rs_len_ != 0) {
			rs_out_ = (uint16_t)(v % rs_len_);
			flush_posts();
		}
		return true;
	}
	if (fc2300() && (off == 0x10 || off == 0x16)) {
		if (off == 0x10) {
			in_[4] = (uint16_t)v;
			if (running && rq_len_ != 0)
				run_requests();
		} else if (running && rs_len_ != 0) {
			rs_out_ = (uint16_t)(v % rs_len_);
			flush_posts();
		}
		return true;
	}
	switch (off) {
	case BIU_CONF1:
		// On the Fibre Channel chips bit 0 here is the soft reset.
		if (fc() && (v & 1)) {
			chip_reset();
			conf1_ = cfg.stuck_reset ? 1 : 0;
			return true;
		}
		conf1_ = (uint16_t)v;
		return true;
	case BIU_ICR:
		if (v & 1) {
			chip_reset();
			icr_ = 0;
			stuck_icr_ = cfg.stuck_reset;
		} else {
			icr_ = (uint16_t)v;
			update_intr();
		}
		return true;
	case BIU_SEMA:
		sema_ = (uint16_t)(v & 1);
		if (!sema_ && (!fast_posts_.empty() || !async_.empty()))
			schedule_event();
		return true;
	case BIU_NVRAM:
		nvram_clock((uint16_t)v);
		nvram_ = (uint16_t)v;
		return true;
	}
	if (is1040 && off >= 0x20 && off < 0x50) {
		dma_regs_[off] = (uint16_t)v;
		return true;
	}
	if (off < 0x80)
		return true;
	const uint32_t bank = is1040 ? (conf1_ & 0x08 ? 0x100 : 0) : conf1_ & 0x300;
	if (bank == 0x300) {
		dma_regs_[(off - 0x80) % dma_regs_.size()] = (uint16_t)v;
		return true;
	}
	if (bank != 0 || off - 0x80 != RISC_HCCR)
		return true;
	switch (v & 0xf000) {
	case 0x1000:	// RISC reset: back to the ROM monitor
		chip_reset();
		paused_ = true;
		break;
	case 0x2000:
		paused_ = true;
		break;
	case 0x3000:
		paused_ = false;
		break;
	case 0x5000:	// host interrupt: the firmware answers a little later
		if (!paused_ && !mbox_pending_) {
			mbox_pending_ = true;
			schedule_mailbox();
		}
		break;
	case 0x7000:	// stays raised while the host has entries to take
		risc_int_ = rs_len_ != 0 && rs_in_ != rs_out_;
		flush_posts();
		break;
	}
	update_intr();
	return true;
}

void
Isp::mailbox()
{
	const uint16_t op = in_[0];
	opcodes.push_back(op);
	std::array<uint16_t, 8> o{};
	o[0] = MB_OK;
	auto sum = [this](uint16_t start) {
		const uint16_t len = ram[(uint16_t)(start + 3)];
		uint16_t s = 0;
		for (uint32_t i = 0; i < len; i++)
			s = (uint16_t)(s + ram[(uint16_t)(start + i)]);
		return len == 0 ? (uint16_t)1 : s;
	};
	switch (op) {
	case 0x00:	// no-op
		break;
	case 0x06:	// register test: mailboxes 1-5 echo
		for (int i = 1; i <= 5; i++)
			o[i] = in_[i];
		if (bad_echo || cfg.bad_echo)
			o[3] ^= 0x0100;
		break;
	case 0x04:	// write RAM word
		ram[in_[1]] = in_[2];
		o[1] = in_[1];
		o[2] = in_[2];
		break;
	case 0x05:	// read RAM word
		o[1] = in_[1];
		o[2] = ram[in_[1]];
		break;
	case 0x09:	// load RAM by DMA: a 24xx's 32-bit words
	case 0x0b: {
		const uint32_t at = op == 0x0b ? (uint32_t)in_[8] << 16 | in_[1] : in_[1];
		const uint32_t n = op == 0x0b ? in_[5] : in_[4];
		const uint8_t *p = fc24() && n != 0 ? dma((uint64_t)in_[2] << 16 | in_[3], 4 * n) : nullptr;
		if (p == nullptr) {
			o[0] = MB_ERROR;
			break;
		}
		for (uint32_t i = 0; i < n; i++) {
			const uint32_t w = le32(p + 4 * i);
			ram32_sum += w - ram32[at + i];
			ram32[at + i] = w;
		}
		break;
	}
	case 0x07:	// verify checksum: the loaded words sum to 0
		if (fc24()) {
			const bool any = ram32.count((uint32_t)in_[1] << 16 | in_[2]) != 0;
			if (cfg.bad_sum || !any || ram32_sum != 0)
				o[0] = MB_FAILED;
			break;
		}
		o[2] = cfg.bad_sum ? 0x5a5a : sum(in_[1]);
		if (o[2] != 0)
			o[0] = MB_FAILED;
		break;
	case 0x02:	// execute firmware
		if (fc24()) {
			// Its resident firmware runs only when told nothing was
			// loaded; otherwise the start answers but never ran.
			// A loaded image runs when it sums to 0; its revision is
			// in its words 4-6.
			const uint32_t start = (uint32_t)in_[1] << 16 | in_[2];
			const bool image = in_[3] == 0 && ram32.count(start) != 0 && ram32_sum == 0;
			if ((in_[3] != 1 && !image) || cfg.dead_start) {
				o[1] = 0xdead;
				break;
			}
			if (image)
				for (int i = 0; i < 3; i++)
					fw_rev[i] = (uint16_t)ram32[start + 4 + i];
			else
				fw_rev = {5, 4, 0};
			running = true;
			break;
		}
		// A 2322 runs its resident firmware only when mailbox 2 says so.
		if ((cfg.product == 0x2322 || cfg.product == 0x6322) &&
		    ram[(uint16_t)(in_[1] + 3)] == 0 && in_[2] != 1) {
			o[0] = MB_ERROR;
			break;
		}
		if (ram[(uint16_t)(in_[1] + 3)] != 0 && sum(in_[1]) == 0) {
			for (int i = 0; i < 3; i++)
				fw_rev[i] = ram[(uint16_t)(in_[1] + 4 + i)];
		} else {
			fw_rev = fc() ? std::array<uint16_t, 3>{2, 1, 26} : cfg.resident;
		}
		running = true;
		break;
	default:
		if (!running) {
			o[0] = MB_INVALID;
			break;
		}
		if (fc() && fc_mailbox(op, o))
			break;
		switch (op) {
		case 0x08:	// about firmware, with its attributes on a 24xx
			o[1] = fw_rev[0];
			o[2] = fw_rev[1];
			o[3] = fw_rev[2];
			if (fc24() && cfg.multi_id)
				o[6] = 0x04;
			break;
		case 0x1f:	// firmware status
			o[1] = 0;
			o[2] = cfg.max_commands;
			break;
		case 0x10:	// request queue
		case 0x52:
			rq_len_ = in_[1];
			rq_addr_ = (uint64_t)in_[2] << 16 | in_[3];
			if (op == 0x52)
				rq_addr_ |= (uint64_t)in_[6] << 48 | (uint64_t)in_[7] << 32;
			rq_out_ = 0;
			o[4] = 0;
			break;
		case 0x11:	// response queue
		case 0x53:
			rs_len_ = in_[1];
			rs_addr_ = (uint64_t)in_[2] << 16 | in_[3];
			if (op == 0x53)
				rs_addr_ |= (uint64_t)in_[6] << 48 | (uint64_t)in_[7] << 32;
			rs_in_ = rs_out_ = 0;
			o[5] = 0;
			break;
		case 0x18:	// bus reset: mailbox 2 the bus on dual-bus chips
			buses[dual() ? in_[2] & 1 : 0].reset();
			break;
		case 0x25:	// active negation: both enabled
			o[1] = o[2] = 0x30;
			break;
		case 0x30:
			initiator_id[(in_[1] >> 7) & 1] = in_[1] & 0x0f;
			o[1] = in_[1];
			break;
		case 0x4a:
			features = in_[1];
			o[1] = in_[1];
			break;
		case 0x38: {	// what the next negotiation asks for
			const unsigned b = (in_[1] >> 15) & 1, t = (in_[1] >> 8) & 0x0f;
			tparams[b][t] = {in_[2], in_[3]};
			for (int i = 1; i < 8; i++)
				o[i] = in_[i];
			break;
		}
		case 0x28: {	// what it settled with the target
			const unsigned b = (in_[1] >> 15) & 1, t = (in_[1] >> 8) & 0x0f;
			scsi::Target *tg = buses[b].targets[t].get();
			uint16_t f = tparams[b][t][0];
			uint8_t per = (uint8_t)tparams[b][t][1], off = (uint8_t)(tparams[b][t][1] >> 8);
			if (tg == nullptr) {
				f = 0;
			} else {
				if (!tg->max_width)
					f &= (uint16_t)~0x2000;
				if (!tg->tags)
					f &= (uint16_t)~0x0800;
				per = std::max(per, tg->min_period);
				off = std::min(off, tg->max_offset);
				if (off == 0)
					f &= (uint16_t)~0x1000;
			}
			o[1] = in_[1];
			o[2] = f;
			o[3] = (f & 0x1000) ? (uint16_t)(off << 8 | per) : 0;
			break;
		}
		case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
		case 0x39: case 0x3a: case 0x15: case 0x16: case 0x17: case 0x19:
		case 0x1a: case 0x1c:
			for (int i = 1; i < 8; i++)
				o[i] = in_[i];
			break;
		default:
			o[0] = MB_INVALID;
			break;
		}
	}
	if (next_status != 0) {
		o[0] = next_status;
		next_status = 0;
	}
	// The queue indices live in mailboxes 4 and 5 while the firmware runs.
	if (running && rq_len_ != 0 && op != 0x10 && op != 0x52 && op != 0x06)
		o[4] = rq_out_;
	if (running && rs_len_ != 0 && op != 0x11 && op != 0x53 && op != 0x06)
		o[5] = rs_in_;
	std::copy(o.begin(), o.end(), out_.begin());
	sema_ = 1;
	risc_int_ = true;
	unsettle(TORN_ISR | TORN_SEMA | TORN_MBOX0);
	update_intr();
}

// The outbound mailboxes belong to whoever holds the semaphore: a mailbox
// answer waits while an event is unread, and an event while an answer is
// unread or a command is in flight.
void
Isp::schedule_mailbox()
{
	const uint64_t gen = gen_;
	m_.clock.schedule_in(2000, [this, gen] {
		if (gen != gen_ || !mbox_pending_)
			return;
		if (sema_) {
			schedule_mailbox();
			return;
		}
		mbox_pending_ = false;
		mailbox();
	});
}

void
Isp::schedule_event()
{
	if (event_due_)
		return;
	event_due_ = true;
	const uint64_t gen = gen_;
	m_.clock.schedule_in(1000, [this, gen] {
		if (gen != gen_)
			return;
		event_due_ = false;
		if (fast_posts_.empty() && async_.empty())
			return;
		// The 24xx's one acknowledgement frees the mailboxes too, so news
		// posted under a raised response interrupt would be lost with it.
		if (sema_ || mbox_pending_ || (fc24() && risc_int_)) {
			if (!sema_)
				schedule_event();
			return;	// the semaphore's release schedules it again
		}
		if (!async_.empty()) {
			out_[0] = async_.front().code;
			if (out_[0] == 0x8015) {
				out_[3] = async_.front().chan;
				ns_changed_ = true;
			}
			async_.pop_front();
			sema_ = 1;
			risc_int_ = true;
			unsettle(TORN_ISR | TORN_SEMA | TORN_MBOX0);
			update_intr();
			return;
		}
		const uint32_t h1 = fast_posts_.front();
		fast_posts_.pop_front();
		uint32_t h2 = 0;
		if (!fast_posts_.empty()) {
			h2 = fast_posts_.front();
			fast_posts_.pop_front();
		}
		out_[0] = h2 != 0 ? 0x8022 : 0x8020;
		out_[1] = (uint16_t)h1;
		out_[2] = (uint16_t)(h1 >> 16);
		out_[6] = (uint16_t)h2;
		out_[7] = (uint16_t)(h2 >> 16);
		fast_posted += h2 != 0 ? 2 : 1;
		sema_ = 1;
		risc_int_ = true;
		unsettle(TORN_ISR | TORN_SEMA | TORN_MBOX0);
		update_intr();
	});
}

void
Isp::post(const std::array<uint8_t, 64> &e)
{
	waiting_.push_back(e);
	flush_posts();
}

void
Isp::flush_posts()
{
	// One slot always stays empty.
	bool moved = false;
	while (!waiting_.empty() && rs_len_ != 0 && (uint16_t)((rs_in_ + 1) % rs_len_) != rs_out_) {
		uint8_t *p = dma(rs_addr_ + (uint64_t)rs_in_ * 64, 64);
		if (p == nullptr)
			break;
		memcpy(p, waiting_.front().data(), 64);
		waiting_.pop_front();
		rs_in_ = (uint16_t)((rs_in_ + 1) % rs_len_);
		moved = true;
	}
	if (moved) {
		out_[5] = rs_in_;
		risc_int_ = true;
		unsettle(TORN_ISR | TORN_RSPIN);
		update_intr();
	}
}

// The Fibre Channel firmware's own commands; false for the ones it
// shares with the parallel SCSI firmware.
bool
Isp::fc_mailbox(uint16_t op, std::array<uint16_t, 8> &o)
{
	auto addr = [this] {
		return (uint64_t)in_[2] << 16 | in_[3] | (uint64_t)in_[7] << 32 | (uint64_t)in_[6] << 48;
	};
	// The 24xx names a port by a whole 16-bit handle.
	const unsigned handle = fc24() ? in_[1] : in_[1] >> 8;
	const int at = target_at(handle);
	const unsigned t = (unsigned)at;
	scsi::Target *port = at >= 0 ? buses[0].targets[t].get() : nullptr;
	switch (op) {
	case 0x48:	// INIT FIRMWARE MULTI ID: the virtual ports follow the block
	case 0x60: {	// INIT FIRMWARE: the control block names the queues
		// The 24xx's block is 128 bytes, its queue fields elsewhere.
		const uint32_t len = fc24() ? 128 : 96;
		const uint8_t *p = dma((uint64_t)in_[2] << 16 | in_[3], len);
		if (p == nullptr) {
			o[0] = MB_ERROR;
			return true;
		}
		icb.assign(p, p + len);
		vports = 0;
		if (op == 0x48) {
			// Firmware without several ids refuses the command.
			const uint64_t vp = ((uint64_t)in_[2] << 16 | in_[3]) + 128;
			const uint8_t *v = fc24() && cfg.multi_id ? dma(vp, 4) : nullptr;
			if (v == nullptr) {
				o[0] = MB_INVALID;
				return true;
			}
			vports = std::min<unsigned>(v[0], 7);
		}
		logged_in.fill(-1);
		auto q = [p](int off) {
			return (uint64_t)le16(p + off) | (uint64_t)le16(p + off + 2) << 16 |
			    (uint64_t)le16(p + off + 4) << 32 | (uint64_t)le16(p + off + 6) << 48;
		};
		rq_len_ = le16(p + (fc24() ? 38 : 36));
		rs_len_ = le16(p + (fc24() ? 36 : 38));
		rq_addr_ = q(fc24() ? 44 : 40);
		rs_addr_ = q(fc24() ? 52 : 48);
		rq_out_ = rs_in_ = rs_out_ = 0;
		held_.clear();
		// The loop comes up and its port database fills a little later.
		loop_up = true;
		async_.push_back({0x8011, 0});
		async_.push_back({0x8014, 0});
		schedule_event();
		return true;
	}
	case 0x69:	// firmware state: ready once the loop is up
		o[1] = loop_up ? 3 : 0;
		return true;
	case 0x20:	// our loop id, AL_PA and topology (private loop)
		if (fc24() && cfg.fabric) {	// or, behind the switch, the channel's port id
			const unsigned chan = cfg.multi_id ? in_[9] : 0;
			if (chan > vports) {
				o[0] = MB_PARAM;
				return true;
			}
			o[1] = 0;
			o[2] = (uint16_t)(FC_OWN_ID + chan);
			o[3] = (uint16_t)((FC_OWN_ID + chan) >> 16);
			o[6] = 3;
			return true;
		}
		o[1] = FC_OWN_LOOPID;
		o[2] = FC_OWN_ALPA;
		o[3] = 0;
		o[6] = 0;
		return true;
	case 0x6a: {	// a port's name in mailboxes 2, 3, 6, 7
		if (port == nullptr) {
			o[0] = MB_ERROR;
			return true;
		}
		uint8_t b[8];
		const bool node = fc24() ? (in_[10] & 1) : (in_[1] & 1);
		put_name(b, fc_target_name(t, node));
		const int boxes[4] = {2, 3, 6, 7};
		for (int i = 0; i < 4; i++)
			o[boxes[i]] = fc24() ? (uint16_t)(b[2 * i] << 8 | b[2 * i + 1])
			                     : (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
		return true;
	}
	case 0x64: {	// a port's database entry, by DMA
		uint8_t *p = dma(addr(), 86);
		if (fc24() && cfg.fabric && handle == FC_CONTROLLER_HANDLE && p != nullptr) {
			memset(p, 0, 64);
			p[2] = 6;
			p[8] = (uint8_t)(FC_CONTROLLER_ID >> 16);
			p[9] = (uint8_t)(FC_CONTROLLER_ID >> 8);
			p[10] = (uint8_t)FC_CONTROLLER_ID;
			put16(p + 14, (uint16_t)handle);
			put_name(p + 24, 0x2000000000000fffull);
			put_name(p + 32, 0x1000000000000fffull);
			return true;
		}
		// A handle no port holds is a bad parameter, which a loop scan
		// walking every handle expects and does not report.
		if (port == nullptr) {
			o[0] = MB_PARAM;
			return true;
		}
		if (p == nullptr) {
			o[0] = MB_ERROR;
			return true;
		}
		if (fc24()) {	// 64 bytes: logged in, its port id, names
			memset(p, 0, 64);
			p[2] = 6;
			if (cfg.fabric) {
				p[8] = (uint8_t)((FC_FIRST_DISK_ID + t) >> 16);
				p[9] = (uint8_t)((FC_FIRST_DISK_ID + t) >> 8);
				p[10] = (uint8_t)(FC_FIRST_DISK_ID + t);
			} else {
				p[10] = FC_ALPA[handle];
			}
			put16(p + 14, (uint16_t)handle);
			put16(p + 22, 0x10);
			put_name(p + 24, fc_target_name(t, false));
			put_name(p + 32, fc_target_name(t, true));
			return true;
		}
		memset(p, 0, 86);
		const uint8_t alpa = FC_ALPA[handle];
		p[8] = 0;
		p[10] = alpa;
		p[11] = 0;
		put_name(p + 12, fc_target_name(t, true));
		put_name(p + 20, fc_target_name(t, false));
		put16(p + 78, 0x10);	// PRLI parameter 3: target
		put16(p + 80, (uint16_t)handle);
		return true;
	}
	case 0x18:	// no parallel bus to reset
		return true;
	case 0x54: {	// the 24xx's task management or abort, answered 64 bytes on
		uint8_t *p = fc24() ? dma(addr(), 128) : nullptr;
		if (p != nullptr && cfg.fabric && fabric_entry(p))
			return true;
		if (p == nullptr || (p[0] != 0x14 && p[0] != 0x33)) {
			o[0] = MB_ERROR;
			return true;
		}
		const bool there = target_at(le16(p + 8)) >= 0;
		uint16_t status = there ? 0 : 0x28;
		if (p[0] == 0x33) {
			const uint32_t h = le32(p + 12);
			auto it = std::find(held_.begin(), held_.end(), h);
			if (it == held_.end()) {
				status = 0x31;
			} else if (there) {
				held_.erase(it);
				fprintf(stderr, "isp: held commands aborted %llu\n",
				        (unsigned long long)++aborts);
			}
			memcpy(p + 64, p, 64);
		} else {
			memset(p + 64, 0, 64);
			p[64] = 0x03;
			p[65] = 1;
			memcpy(p + 68, p + 4, 4);
		}
		put16(p + 64 + 8, status);
		return true;
	}
	}
	return false;
}

bool
Isp::reachable(unsigned t) const
{
	return loop_up && !(port_gone && (int)t == cfg.gone_port);
}

// The bus 0 target behind a handle, -1 for none: on the loop the loop id
// less the first, behind the switch the port logged in there.
int
Isp::target_at(unsigned handle) const
{
	int t = -1;
	if (fc24() && cfg.fabric)
		t = handle < logged_in.size() ? logged_in[handle] : -1;
	else if (handle >= FC_FIRST_LOOPID && handle - FC_FIRST_LOOPID < 16)
		t = (int)(handle - FC_FIRST_LOOPID);
	return t >= 0 && buses[0].targets[(unsigned)t] && reachable((unsigned)t) ? t : -1;
}

// The switch's own entries by EXECUTE IOCB: a login or logout (type
// 0x52) and a CT pass-through to the name server (0x29), each answered
// 64 bytes on; false for an entry that is not the switch's.
bool
Isp::fabric_entry(uint8_t *p)
{
	if (p[0] == 0x52) {
		memcpy(p + 64, p, 64);
		const uint16_t h = le16(p + 10), flags = le16(p + 12);
		const uint32_t id = (uint32_t)(le16(p + 18) & 0xff) << 16 | le16(p + 16);
		uint16_t status = 0;
		if (h >= logged_in.size()) {
			status = 0x31;
		} else if ((flags & 0xf) == 8) {
			logged_in[h] = -1;
		} else if (id == FC_NAME_SERVER_ID) {
		} else if (id >= FC_FIRST_DISK_ID && id < FC_FIRST_DISK_ID + 16 &&
		    buses[0].targets[id - FC_FIRST_DISK_ID]) {
			logged_in[h] = (int16_t)(id - FC_FIRST_DISK_ID);
			fprintf(stderr, "isp: fabric logins %llu\n", (unsigned long long)++fabric_logins);
		} else {
			status = 0x31;
		}
		put16(p + 64 + 8, status);
		return true;
	}
	if (p[0] != 0x29)
		return false;
	memcpy(p + 64, p, 64);
	name_server(p);
	return true;
}

// A name-server request: the command by the entry's first segment, the
// answer by its second.
void
Isp::name_server(uint8_t *p)
{
	const uint32_t cmd_len = le32(p + 48), rsp_len = le32(p + 60);
	const uint8_t *c = dma((uint64_t)le32(p + 40) | (uint64_t)le32(p + 44) << 32, cmd_len);
	uint8_t *r = dma((uint64_t)le32(p + 52) | (uint64_t)le32(p + 56) << 32, rsp_len);
	if (c == nullptr || r == nullptr || cmd_len < 16 || rsp_len < 16) {
		put16(p + 64 + 8, 0x31);
		return;
	}
	const uint16_t what = (uint16_t)(c[8] << 8 | c[9]);
	memset(r, 0, rsp_len);
	memcpy(r, c, 8);
	put16(p + 64 + 8, 0);
	if (what == CT_RFT_ID) {
		r[8] = (uint8_t)(CT_ACCEPT >> 8);
		r[9] = (uint8_t)CT_ACCEPT;
		return;
	}
	if (what != CT_GID_FT || cmd_len < 20 || c[19] != 8) {
		r[8] = 0x80;
		r[9] = 0x01;
		return;
	}
	// Every disk of bus 0 and every one of our channels.
	std::vector<uint32_t> ids;
	for (unsigned t = 0; t < 16; t++)
		if (buses[0].targets[t] && reachable(t))
			ids.push_back(FC_FIRST_DISK_ID + t);
	for (unsigned chan = 0; chan <= vports; chan++)
		ids.push_back(FC_OWN_ID + chan);
	r[8] = (uint8_t)(CT_ACCEPT >> 8);
	r[9] = (uint8_t)CT_ACCEPT;
	for (size_t i = 0; i < ids.size() && 16 + 4 * i + 4 <= rsp_len; i++) {
		uint8_t *e = r + 16 + 4 * i;
		e[0] = i + 1 == ids.size() ? 0x80 : 0;
		e[1] = (uint8_t)(ids[i] >> 16);
		e[2] = (uint8_t)(ids[i] >> 8);
		e[3] = (uint8_t)ids[i];
	}
	fprintf(stderr, "isp: name server lists %zu ports\n", ids.size());
	name_server_lists++;
	if (ns_changed_) {
		fprintf(stderr, "isp: name server asked again after the change\n");
		ns_changed_ = false;
	}
}

void
Isp::drop_loop()
{
	fprintf(stderr, "isp: loop down after %llu commands\n", (unsigned long long)commands);
	loop_up = false;
	port_gone = cfg.gone_port >= 0;
	async_.push_back({0x8012, 0});
	schedule_event();
	if (cfg.back_ms == 0)
		return;
	const uint64_t gen = gen_;
	m_.clock.schedule_in((uint64_t)cfg.back_ms * 1000000, [this, gen] {
		if (gen == gen_)
			restore_loop();
	});
}

void
Isp::restore_loop()
{
	fprintf(stderr, "isp: loop up again after %llu commands\n", (unsigned long long)commands);
	loop_up = true;
	async_.push_back({0x8011, 0});
	async_.push_back({0x8014, 0});
	schedule_event();
}

void
Isp::name_server_changed(uint16_t chan)
{
	fprintf(stderr, "isp: name server change told to channel %u\n", chan);
	async_.push_back({0x8015, chan});
	schedule_event();
}

void
Isp::raise_lip()
{
	fprintf(stderr, "isp: LIP after %llu commands\n", (unsigned long long)commands);
	async_.push_back({0x8010, 0});
	async_.push_back({0x8011, 0});
	async_.push_back({0x8014, 0});
	schedule_event();
}

void
Isp::run_requests()
{
	const uint16_t want_in = (uint16_t)(in_[4] % rq_len_);
	while (rq_out_ != want_in) {
		const uint8_t *e = dma(rq_addr_ + (uint64_t)rq_out_ * 64, 64);
		if (e == nullptr)
			break;
		std::array<uint8_t, 64> req;
		memcpy(req.data(), e, 64);
		const uint8_t type = req[0], count = std::max<uint8_t>(req[1], 1);
		std::vector<IspSeg> segs;
		if (type == 0x01)
			for (int i = 0; i < 4; i++)
				segs.push_back({le32(&req[32 + 8 * i]), le32(&req[36 + 8 * i])});
		// The 24xx runs no type-2 requests.
		const bool t2 = type == 0x11 && fc() && !fc24();
		if (t2)
			for (int i = 0; i < 3; i++)
				segs.push_back({le32(&req[40 + 8 * i]), le32(&req[44 + 8 * i])});
		// The 24xx's type-7 request: 64-bit segments, its LUN and CDB
		// as byte-reversed words.
		const bool t7 = type == 0x18 && fc24();
		if (t7) {
			segs.push_back({le32(&req[52]), le32(&req[60])});
			for (int i = 0; i < 16; i += 4)
				for (int b = 0; b < 4; b++)
					req[(size_t)(28 + i + b)] = e[28 + i + 3 - b];
		}
		for (uint8_t c = 1; c < count; c++) {
			const uint16_t at = (uint16_t)((rq_out_ + c) % rq_len_);
			const uint8_t *ce = dma(rq_addr_ + (uint64_t)at * 64, 64);
			if (ce == nullptr || ce[0] != (t7 ? 0x0a : 0x02))
				break;
			if (t7)
				for (int i = 0; i < 5; i++)
					segs.push_back({le32(ce + 4 + 12 * i), le32(ce + 12 + 12 * i)});
			else
				for (int i = 0; i < 7; i++)
					segs.push_back({le32(ce + 4 + 8 * i), le32(ce + 8 + 8 * i)});
		}
		rq_out_ = (uint16_t)((rq_out_ + count) % rq_len_);
		if (t7) {
			run_t7(req, segs);
			continue;
		}
		if (type == 0x04) {
			markers++;
			continue;
		}
		std::array<uint8_t, 64> st{};
		st[0] = 0x03;
		st[1] = 1;
		memcpy(&st[4], &req[4], 4);
		if (type != 0x01 && type != 0x05 && !t2) {
			// Not a command this firmware runs: reflected with its flag.
			st = req;
			st[3] |= 0x08;
			post(st);
			continue;
		}
		commands++;
		if (fc() && cfg.drop_after != 0 && commands == cfg.drop_after)
			drop_loop();
		// The command the LIP caught is still held when the event is told.
		const bool caught = fc() && cfg.lip_after != 0 && commands == cfg.lip_after;
		if (caught)
			raise_lip();
		const uint16_t nseg = le16(&req[18]);
		segs.resize(type == 0x01 || t2 ? std::min<size_t>(segs.size(), nseg) : 0);
		const unsigned b = dual() ? req[9] >> 7 : 0,
			       tid = t2 ? (unsigned)(req[9] - FC_FIRST_LOOPID) : req[9] & 0x7fu;
		// A type-2 entry carries no CDB length: the opcode's group gives it.
		const uint8_t cdblen = t2 ? CDB_GROUP_LEN[req[20] >> 5]
					  : (uint8_t)std::min<uint16_t>(le16(&req[10]), type == 0x01 ? 12 : 44);
		scsi::Target *t = tid < 16 && (!t2 || reachable(tid)) ? buses[b].select(tid) : nullptr;
		if (t == nullptr) {
			put16(&st[10], 0x01);	// incomplete: selection time-out
			put16(&st[12], 0x0100);
			post(st);
			continue;
		}
		scsi::Exchange x;
		x.lun = req[8];
		x.cdb.assign(&req[20], &req[20] + cdblen);
		uint64_t room;
		const uint32_t done = exchange(t, x, segs, &room);
		uint16_t state = 0x0100 | 0x0200 | 0x0400 | 0x1000;
		if (done != 0)
			state |= 0x0800;
		if (done == room)
			state |= 0x4000;
		st[8] = x.status;
		if (done < room) {
			put16(&st[10], 0x15);	// underrun
			put32(&st[20], (uint32_t)(room - done));
		}
		if (x.status == scsi::CHECK_CONDITION) {
			const std::vector<uint8_t> s = sense_of(t, x.lun);
			const size_t n = std::min<size_t>(s.size(), 32);
			memcpy(&st[32], s.data(), n);
			put16(&st[18], (uint16_t)n);
			state |= 0x2000;
		}
		put16(&st[12], state);
		// A clean completion goes by handle alone once fast posting is on.
		if ((features & 0x04) && x.status == scsi::GOOD && done == room) {
			fast_posts_.push_back(le32(&req[4]));
			schedule_event();
		} else if (caught) {
			const uint64_t gen = gen_;
			m_.clock.schedule_in(1000000, [this, gen, st] {
				if (gen == gen_)
					post(st);
			});
		} else {
			post(st);
		}
	}
	out_[4] = rq_out_;
}

// One command on a target through a request's segments: the bytes moved,
// and the room the segments gave.
uint32_t
Isp::exchange(scsi::Target *t, scsi::Exchange &x, const std::vector<IspSeg> &segs, uint64_t *room)
{
	t->start(x);
	*room = 0;
	for (auto &g : segs)
		*room += g.len;
	const uint32_t move = (uint32_t)std::min<uint64_t>(x.want, *room);
	const uint32_t done = scsi::move_data(x, segs, move,
	    [this](uint64_t a, uint32_t n) { return dma(a, n); }, bytes_in, bytes_out);
	t->finish(x);
	return done;
}

std::vector<uint8_t>
Isp::sense_of(scsi::Target *t, uint8_t lun)
{
	scsi::Unit *u = t->lun(lun);
	return u != nullptr ? u->sense.bytes() : std::vector<uint8_t>(18, 0);
}

// A type-7 request against the loop, answered by a 24xx status entry: the
// completion status at 8, the residual at 12, the SCSI status with its
// flags at 22, sense bytes from 36 as byte-reversed words.
void
Isp::run_t7(const std::array<uint8_t, 64> &req, std::vector<IspSeg> &segs)
{
	std::array<uint8_t, 64> st{};
	st[0] = 0x03;
	st[1] = 1;
	memcpy(&st[4], &req[4], 4);
	commands++;
	if (cfg.drop_after != 0 && commands == cfg.drop_after)
		drop_loop();
	if (cfg.fabric && cfg.change_after != 0 && commands == cfg.change_after)
		name_server_changed(cfg.change_chan);
	if (cfg.hang_at != 0 && commands == cfg.hang_at) {
		held_.push_back(le32(&req[4]));
		fprintf(stderr, "isp: holding command %llu\n", (unsigned long long)commands);
		return;
	}
	const int at = target_at(le16(&req[8]));
	const unsigned tid = at >= 0 ? (unsigned)at : 16;
	const uint16_t nseg = le16(&req[12]);
	segs.resize(std::min<size_t>(segs.size(), nseg));
	scsi::Target *t = tid < 16 && reachable(tid) ? buses[0].select(tid) : nullptr;
	if (t == nullptr) {
		put16(&st[8], 0x28);	// port unavailable
		post(st);
		return;
	}
	scsi::Exchange x;
	x.lun = (uint8_t)req[16 + 2];
	x.cdb.assign(&req[28], &req[28] + CDB_GROUP_LEN[req[28] >> 5]);
	uint64_t room;
	const uint32_t done = exchange(t, x, segs, &room);
	uint16_t ss = x.status;
	if (done < room) {
		put16(&st[8], 0x15);	// underrun
		put32(&st[12], (uint32_t)(room - done));
		ss |= 0x800;
	}
	if (x.status == scsi::CHECK_CONDITION) {
		const std::vector<uint8_t> sn = sense_of(t, x.lun);
		const size_t n = std::min<size_t>(sn.size(), 28);
		uint8_t b[28] = {};
		memcpy(b, sn.data(), n);
		for (int i = 0; i < 28; i += 4)
			for (int k = 0; k < 4; k++)
				st[(size_t)(36 + i + k)] = b[i + 3 - k];
		put32(&st[28], (uint32_t)n);
		ss |= 0x200;
	}
	put16(&st[22], ss);
	post(st);
}

} // namespace sim::pci
