/*
 * Bytes written to the data port gather in in_ until the length in their header is reached; a
 * finished command packet is answered at once by an event queued in out_. The host reads the front
 * packet through the same port, and it leaves the queue only on a write of 0 to RX_CTL. Status bit
 * 0 announces waiting packets.
 */
#include "sim/dev/sdio_bt.h"

namespace sim {

SdioBtFunction::SdioBtFunction()
{
	interface = 2;
	cis = {0x20, 4, 0x04, 0x01, 0xc5, 0x00, 0x21, 2, 0x0C, 0x00, 0xFF};
}

void
SdioBtFunction::send(std::vector<uint8_t> pkt)
{
	// The length counts its own three bytes: a 7-byte event gets the header 0a 00 00.
	const size_t n = pkt.size() + 3;
	std::vector<uint8_t> f = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16)};
	if (!bad_header.empty()) {
		f = bad_header;
		bad_header.clear();
	}
	f.insert(f.end(), pkt.begin(), pkt.end());
	out_.push_back(std::move(f));
	status |= 1;
}

uint8_t
SdioBtFunction::read(uint32_t reg)
{
	if (reg == DATA) {
		if (out_.empty())
			return 0;
		// Reading past the end gives zeros and never runs on into the next packet.
		return out_at_ < out_.front().size() ? out_.front()[out_at_++] : 0;
	}
	if (reg == INTR)
		return status;
	return regs[reg & 0xFF];
}

void
SdioBtFunction::write(uint32_t reg, uint8_t v)
{
	switch (reg) {
	case DATA:
		in_.push_back(v);
		if (in_.size() >= 3) {
			const size_t n = in_[0] | in_[1] << 8 | in_[2] << 16;
			// An HCI Reset arrives as 07 00 00 01 03 0c 00 and completes on the seventh byte.
			if (in_.size() == n) {
				std::vector<uint8_t> pkt(in_.begin() + 3, in_.end());
				in_.clear();
				if (!pkt.empty() && pkt[0] == 1)
					command(pkt);
				from_host.push_back(std::move(pkt));
			}
		}
		return;
	case RX_CTL:
		ctl_writes.push_back({(uint8_t)reg, v});
		// Done: the packet is gone; retry: it is offered again whole.
		if (!out_.empty()) {
			if (v == 0)
				out_.pop_front();
			out_at_ = 0;
		}
		// The host may have cleared the bit for the packet just taken, so it is raised again for
		// those still queued.
		if (!out_.empty())
			status |= 1;
		return;
	case TX_CTL:
		ctl_writes.push_back({(uint8_t)reg, v});
		// Drops a half-received packet, so the next data byte starts a new header.
		in_.clear();
		return;
	case INTR:
		status &= (uint8_t)~v;
		return;
	default:
		regs[reg & 0xFF] = v;
	}
}

void
SdioBtFunction::command(const std::vector<uint8_t> &pkt)
{
	if (pkt.size() < 4)
		return;
	const uint8_t lo = pkt[1], hi = pkt[2];
	const uint16_t op = (uint16_t)(lo | hi << 8);
	std::vector<uint8_t> ev = {4, 0x0e, 4, 1, lo, hi};
	if (op == 0x0c03) {
		ev.push_back(0);
	} else if (op == 0x1009) {
		ev.push_back(0);
		ev.insert(ev.end(), bdaddr, bdaddr + 6);
	} else if (op == 0x1005) {
		// ACL packets of 1021 bytes, SCO of 64; eight and eight of them.
		ev.insert(ev.end(), {0, 0xfd, 0x03, 64, 8, 0, 8, 0});
	} else if (op == 0x1003) {
		// Three- and five-slot packets, encryption, SCO with HV2 and HV3;
		// no extended pages.
		ev.insert(ev.end(), {0, 0x07, 0x38, 0, 0, 0, 0, 0, 0});
	} else if (op == 0x1001) {
		// HCI and LMP version 1.1, whose commands the host knows already.
		ev.insert(ev.end(), {0, 1, 0, 0, 1, 0xff, 0xff, 0, 0});
	} else {
		ev.push_back(0x01);
	}
	// The length leaves out the type, event code and itself: 4 for Reset, 10 for Read BD_ADDR.
	ev[2] = (uint8_t)(ev.size() - 3);
	send(std::move(ev));
}

std::unique_ptr<SdioCard>
sdio_bt_card(SdioBtFunction **fnp)
{
	auto io = std::make_unique<SdioCard>();
	auto fn = std::make_unique<SdioBtFunction>();
	// A borrowed pointer, taken before the move; the card owns the function.
	if (fnp != nullptr)
		*fnp = fn.get();
	io->fns.push_back(std::move(fn));
	io->common_cis = {
		0x20, 4, 0x04, 0x01, 0xc5, 0x00,	// identity 0x0104, 0x00c5
		0x21, 2, 0x0C, 0x00,
		0x22, 4, 0x00, 0x00, 0x02, 0x32,	// 25 MHz
		0xFF,
	};
	io->layout();
	return io;
}

} // namespace sim
