/*
 * Models an SD host as a register file in which a write to CMD runs the whole command at once. The
 * argument, block size and count, DMA address and transfer mode must therefore be written before
 * it. execute passes the command to the card, packs the response into 16-bit registers, moves data
 * through dma and latches the outcome in nis_ and eis_, from which update_irq derives the
 * interrupt level. attach_sdio chooses the card, connects the interrupt and registers test hooks
 * that read the command logs or arm a single fault.
 */
#include "sim/soc/orion/sdio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/boards/boards.h"
#include "sim/soc/orion/orion.h"
#include "sim/dev/sdio_bt.h"

namespace sim::orion {

namespace {

enum : uint32_t {
	DMA_LO = 0x00, DMA_HI = 0x04, BLKSIZE = 0x08, BLKCOUNT = 0x0c, ARG_LO = 0x10,
	ARG_HI = 0x14, XFER = 0x18, CMD = 0x1c, RSP = 0x20, HC = 0x50, RESET = 0x5c,
	NIS = 0x60, EIS = 0x64, NISE = 0x68, EISE = 0x6c, NISIE = 0x70, EISIE = 0x74,
	ACMD_LO = 0x84, ACMD_HI = 0x88, ACMD = 0x8c, WIN = 0x108, CLKDIV = 0x128,
};

enum : uint32_t {
	XFER_DATA = 0x02, XFER_AUTOCMD12 = 0x04, XFER_TOHOST = 0x10,
	NIS_CMD = 0x1, NIS_XFER = 0x2, NIS_CARD = 0x100, NIS_ACMD12 = 0x2000, NIS_ERR = 0x8000,
	EIS_CMD_TIMEOUT = 0x1, EIS_DATA_TIMEOUT = 0x10, EIS_MISC = 0x100,
};

} // namespace

bool
Sdio::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || (off & 3))
		return false;
	if (off >= RSP && off < RSP + 32) {
		*val = rsp_[(off - RSP) / 4];
		return true;
	}
	if (off >= WIN && off < WIN + 32) {
		// Each window takes 8 bytes, control first and then base: WIN + 0x0c is the base of window
		// 1.
		unsigned n = (off - WIN) / 8;
		*val = (off & 4) ? win_base_[n] : win_ctrl_[n];
		return true;
	}
	switch (off) {
	case DMA_LO: *val = dma_lo_; return true;
	case DMA_HI: *val = dma_hi_; return true;
	case BLKSIZE: *val = blksize_; return true;
	case BLKCOUNT: *val = blkcount_; return true;
	case ARG_LO: *val = arg_lo_; return true;
	case ARG_HI: *val = arg_hi_; return true;
	case XFER: *val = xfer_; return true;
	case CMD: *val = cmd_; return true;
	case HC: *val = hc_; return true;
	case RESET: *val = 0; return true;
	// The error summary bit is not stored but follows eis_, so software clears it by clearing EIS,
	// not by writing it to NIS.
	case NIS: *val = nis_ | (eis_ ? (uint32_t)NIS_ERR : 0u); return true;
	case EIS: *val = eis_; return true;
	case NISE: *val = nise_; return true;
	case EISE: *val = eise_; return true;
	case NISIE: *val = nisie_; return true;
	case EISIE: *val = eisie_; return true;
	case ACMD_LO: *val = acmd_lo_; return true;
	case ACMD_HI: *val = acmd_hi_; return true;
	case ACMD: *val = acmd_; return true;
	case CLKDIV: *val = clkdiv_; return true;
	}
	return false;
}

bool
Sdio::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || (off & 3))
		return false;
	if (off >= WIN && off < WIN + 32) {
		unsigned n = (off - WIN) / 8;
		((off & 4) ? win_base_ : win_ctrl_)[n] = val;
		return true;
	}
	switch (off) {
	case DMA_LO: dma_lo_ = val & 0xffff; return true;
	case DMA_HI: dma_hi_ = val & 0xffff; return true;
	case BLKSIZE: blksize_ = val & 0xfff; return true;
	case BLKCOUNT: blkcount_ = val & 0xfff; return true;
	case ARG_LO: arg_lo_ = val & 0xffff; return true;
	case ARG_HI: arg_hi_ = val & 0xffff; return true;
	case XFER: xfer_ = val & ~0x48u; return true;	// start and 0x40 read as 0
	case CMD:
		cmd_ = val;
		execute(val);
		return true;
	case HC: hc_ = val; return true;
	case RESET:
		// Only the latched status and the transfer mode are reset; windows, enables and the DMA
		// address keep their values.
		if (val & 0x100) {
			nis_ = eis_ = 0;
			xfer_ = 0;
			update_irq();
		}
		return true;
	case NIS:
		nis_ &= ~val;
		update_irq();
		return true;
	case EIS:
		eis_ &= ~val;
		update_irq();
		return true;
	case NISE: nise_ = val; return true;
	case EISE: eise_ = val; return true;
	case NISIE:
		nisie_ = val;
		update_irq();
		return true;
	case EISIE:
		eisie_ = val;
		update_irq();
		return true;
	case ACMD_LO: acmd_lo_ = val & 0xffff; return true;
	case ACMD_HI: acmd_hi_ = val & 0xffff; return true;
	case ACMD: acmd_ = val; return true;
	case CLKDIV: clkdiv_ = val & 0x7ff; return true;
	}
	return false;
}

void
Sdio::update_irq()
{
	// The summary bit is worked out again here, so enabling NIS_ERR in nisie_ raises the line for
	// any bit in eis_. The level must be refreshed after each change to a status or to these two
	// enables.
	uint32_t nis = nis_ | (eis_ ? (uint32_t)NIS_ERR : 0u);
	bool level = (nis & nisie_) != 0 || (eis_ & eisie_) != 0;
	if (irq)
		irq(level);
}

void
Sdio::card_line()
{
	// The status latches on the line's change from inactive to active. If software clears NIS_CARD
	// while the line is still active, it stays clear until the line drops and rises again.
	const bool line = card && card->io && card->io->interrupt_line();
	if (line && !card_line_)
		nis_ |= NIS_CARD;
	card_line_ = line;
	update_irq();
}

// Whether a DMA range lies in one enabled DRAM window.
bool
Sdio::window_of(uint32_t addr, size_t n) const
{
	for (unsigned w = 0; w < 4; w++) {
		if (!(win_ctrl_[w] & 1))
			continue;
		// Held in 64 bits so that a window ending at 4 GiB does not wrap to 0. A control word of
		// 0x0fff0001 gives 0x0fff0000 + 0x10000, 256 MiB. The window only admits the range; dma
		// uses addr itself as the RAM address.
		uint64_t base = win_base_[w] & 0xffff0000u;
		uint64_t size = (uint64_t)(win_ctrl_[w] & 0xffff0000u) + 0x10000;
		if (addr >= base && addr + n <= base + size)
			return true;
	}
	return false;
}

bool
Sdio::dma(uint32_t addr, uint8_t *p, size_t n, bool to_ram)
{
	// An injected fault is used up by the first transfer to get here, before the range is checked.
	if (dma_fault) {
		dma_fault = false;
		return false;
	}
	if (!window_of(addr, n) || !m_.ram.contains(addr, (uint32_t)n))
		return false;
	if (to_ram)
		memcpy(m_.ram.host(addr), p, n);
	else
		memcpy(p, m_.ram.host(addr), n);
	return true;
}

void
Sdio::execute(uint32_t c)
{
	const unsigned idx = (c >> 8) & 0x3f;
	const unsigned rtype = c & 3;
	const bool data = (c & 0x20) != 0;
	// Logged before the card sees it, so commands that time out are in the list too.
	commands.push_back(idx);
	uint32_t r[4] = {};
	SdmmcCard::Resp got = card ? card->command(idx, arg_hi_ << 16 | arg_lo_, r) :
	    SdmmcCard::Resp::None;
	// Type 0 expects no response, so silence is an error only for the other types. The early
	// return leaves NIS_CMD clear, starts no data phase and keeps an armed data time-out for a
	// later command.
	if (rtype != 0 && got == SdmmcCard::Resp::None) {
		eis_ |= EIS_CMD_TIMEOUT;
		update_irq();
		return;
	}
	if (got == SdmmcCard::Resp::R136) {
		// The frame less its start bits: two header bits and six ones,
		// then the register's 120 bits and its check; the halves hold
		// bits 133 to 6, most significant first.
		unsigned __int128 reg = (unsigned __int128)r[3] << 96 | (unsigned __int128)r[2] << 64 |
		    (unsigned __int128)r[1] << 32 | r[0];
		// The low six bits of the register drop out, and the six ones fill the top. With r[3] =
		// 0x40000000 and the rest 0, rsp_[0] is 0xfc00 | 0x100 = 0xfd00.
		unsigned __int128 s = (unsigned __int128)0x3f << 122 | reg >> 6;
		for (unsigned i = 0; i < 8; i++)
			rsp_[i] = (uint32_t)(s >> (112 - 16 * i)) & 0xffff;
	} else if (got == SdmmcCard::Resp::R48) {
		// The 32-bit response is split 10, 16 and 6 bits, with the command index above the first
		// part. Command 17 with r[0] = 0x900 gives 0x4400, 0x24 and 0. The other response
		// registers keep their old values.
		rsp_[0] = (idx << 10 | r[0] >> 22) & 0xffff;
		rsp_[1] = (r[0] >> 6) & 0xffff;
		rsp_[2] = r[0] & 0x3f;
	}
	nis_ |= NIS_CMD;
	if (data && (xfer_ & XFER_DATA)) {
		const bool tohost = (xfer_ & XFER_TOHOST) != 0;
		const size_t len = (size_t)blksize_ * blkcount_;
		std::vector<uint8_t> buf(len);
		uint32_t addr = dma_hi_ << 16 | dma_lo_;
		// A zero length or an empty slot ends as a data time-out, like the injected one. The flag
		// is read here before the next line disarms it.
		bool ok = len > 0 && !data_timeout && card;
		data_timeout = false;
		last_blocks = blkcount_;
		// Recorded before the outcome is known, so failed transfers count as well.
		xfers.push_back({idx, addr, blkcount_});
		if (trace)
			fprintf(stderr, "sdio: data cmd %u dma 0x%08x %zu\n", idx, addr, len);

		if (ok && tohost) {
			ok = card->read_data(buf.data(), len);
			if (ok && !dma(addr, buf.data(), len, true)) {
				eis_ |= EIS_MISC;
				update_irq();
				return;
			}
		} else if (ok) {
			// RAM is read before the card is written, so a bus fault leaves the card without any
			// of this data.
			if (!dma(addr, buf.data(), len, false)) {
				eis_ |= EIS_MISC;
				update_irq();
				return;
			}
			ok = card->write_data(buf.data(), len);
		}
		if (!ok) {
			eis_ |= EIS_DATA_TIMEOUT;
			update_irq();
			return;
		}
		nis_ |= NIS_XFER;
		last_autostop = (xfer_ & XFER_AUTOCMD12) != 0;
		// The stop follows only a transfer that succeeded. Its response goes to a local array, so
		// the response registers still show the data command's, and card cannot be null here
		// because ok required it.
		if (last_autostop) {
			unsigned aidx = (acmd_ >> 8) & 0x3f;
			commands.push_back(aidx);
			uint32_t ar[4];
			card->command(aidx, acmd_hi_ << 16 | acmd_lo_, ar);
			nis_ |= NIS_ACMD12;
		}
	}
	update_irq();
}

Sdio *
sdio_of(Machine &m)
{
	for (auto &d : m.devices)
		if (auto *s = dynamic_cast<Sdio *>(d.get()))
			return s;
	m.fatal("no SD host");
}

Sdio *
attach_sdio(Machine &m, const std::string &path)
{
	Sdio *s = m.add_device<Sdio>(Sdio::kBase, Sdio::kSize, m);
	if (Soc *soc = soc_of(m))
		s->irq = soc->irq_line(28);
	if (!path.empty()) {
		s->card = std::make_unique<SdmmcCard>(SdmmcCard::Kind::SD);
		std::string err;
		if (!s->card->open(path, &err))
			m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
		if (const char *k = board_option("sd"); k && strcmp(k, "combined") == 0) {
			// The image as the memory half of a combined card.
			s->card->io = sdio_test_card();
			s->card->io->memory_present = true;
			s->card->io->on_line = [s] { s->card_line(); };
		}
	} else if (const char *k = board_option("sd"); k && strcmp(k, "sdio") == 0) {
		// No image: the SDIO test card in the slot.
		s->card = std::make_unique<SdmmcCard>(SdmmcCard::Kind::SD);
		s->card->io = sdio_test_card();
		s->card->io->on_line = [s] { s->card_line(); };
	} else if (k && strcmp(k, "bt") == 0) {
		// The Bluetooth controller's card, at the address the board
		// tests' peer dictionaries name (11:22:33:44:55:66).
		s->card = std::make_unique<SdmmcCard>(SdmmcCard::Kind::SD);
		SdioBtFunction *bt = nullptr;
		s->card->io = sdio_bt_card(&bt);
		// Stored lowest byte first, hence the reverse of the written form.
		static const uint8_t addr[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
		memcpy(bt->bdaddr, addr, sizeof(addr));
		s->card->io->on_line = [s] { s->card_line(); };
	}
	m.test_hooks["orion.sdio_commands"] = [s](int64_t i) -> int64_t {
		if (i < 0)
			return (int64_t)s->commands.size();
		return (size_t)i < s->commands.size() ? s->commands[(size_t)i] : -1;
	};
	m.test_hooks["orion.sdio_last_blocks"] = [s](int64_t) -> int64_t {
		// Bit 32 carries the stop flag above the count: 8 blocks with an automatic stop read as
		// 0x100000008.
		return (int64_t)s->last_blocks | (s->last_autostop ? 1ll << 32 : 0);
	};
	if (const char *t = board_option("sd-trace"); t && strcmp(t, "1") == 0)
		s->trace = true;
	// i < 0: how many data commands; else the i-th as its DMA address,
	// block count << 32 and command index << 48.
	m.test_hooks["orion.sdio_xfer"] = [s](int64_t i) -> int64_t {
		if (i < 0)
			return (int64_t)s->xfers.size();
		if ((size_t)i >= s->xfers.size())
			return -1;
		const Sdio::DataXfer &x = s->xfers[(size_t)i];
		// The fields cannot overlap, as blkcount_ is at most 0xfff and the index at most 63, and
		// the result is never negative, so -1 stays distinct. Command 18 with 8 blocks at
		// 0x00800000 gives 0x0012000800800000.
		return (int64_t)x.addr | (int64_t)x.blocks << 32 | (int64_t)x.cmd << 48;
	};
	m.test_hooks["orion.sdio_dma_fault"] = [s](int64_t) -> int64_t {
		s->dma_fault = true;
		return 0;
	};
	m.test_hooks["orion.sdio_data_timeout"] = [s](int64_t) -> int64_t {
		s->data_timeout = true;
		return 0;
	};
	return s;
}

} // namespace sim::orion
