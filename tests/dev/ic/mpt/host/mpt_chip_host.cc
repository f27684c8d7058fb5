// The Fusion-MPT IOC model at a bus address of its own on every test
// machine, and the hooks through which a test sets it up, injects faults
// and reads what the driver did to it.
//   "mpt.make"    cfg: bit 0 Fibre Channel, bit 1 starts Running, bits 4-6
//                 its WhoInit, bits 8-15 GlobalCredits (0: 64), bits 16-20
//                 the port id + 1 (0: 7), bit 21 no initiator role, bits
//                 24-31 the PCI revision
//   "mpt.disk"    id -> a disk at target id on a 4 MiB image of random
//                 bytes (the same for every run); 0 or -1
//   "mpt.image_fnv" lba << 16 | blocks -> FNV-1a of those blocks of the image
//   "mpt.get"     what -> 0 state, 1 WhoInit, 2 soft resets, 3 hard resets,
//                 4 distinct frames lent, 5 frames held, 6 handshakes, 7 acks, 8 the
//                 last ack's Event, 9 its EventContext, 10 I/O requests
//                 logged, 11 requests posted, 12 page writes, 13 port page 1
//                 Configuration, 14 handshake messages, 15 the last
//                 message's words
//   "mpt.dev1"    t -> target t's requested parameters
//   "mpt.msg"     n << 8 | k -> word k of the handshake message n before the
//                 last (0 the last), or -1
//   "mpt.req"     function << 8 | k -> byte k of the last request posted of
//                 that function (its first 64 bytes)
//   "mpt.sgl"     what -> of the last I/O request: 0 chains, 1 + k chain
//                 k's offset (100 + k: elements of segment k), 200 the
//                 frame's Chain Offset, 201 the task attribute, 300 + k the
//                 flags of element k
//   "mpt.fault"   1 wedged doorbell, 2 no return from a message-unit reset,
//                 3 the next request lost, 4 Fault state, 5 a handshake
//                 reply one word longer
//   "mpt.event"   event | ack << 8 | data words << 16 | word 0 << 32 (word i
//                 = i * 0x11111111 past the first)
//   "mpt.desc"    d -> a descriptor on the reply queue
//   "mpt.io"      ioc status | SCSI status << 16 | SCSI state << 24 |
//                 (count + 1) << 32 (0: as moved) | continuation << 63
//   "mpt.cfg_status" status | count << 16 -> the next config replies
//   "mpt.cfg_renumber" n -> the next header reply names page number + n
//   "mpt.cap"     v -> port page 0 Capabilities
//   "mpt.fuzzframe" seed -> a reply frame of random bytes, its function one
//                 the driver knows most times, its context a request's
//   "mpt.fuzzhs"  seed -> the next handshake reply: facts, port facts or
//                 init with random fields and a random MsgLength
//   "mpt.frame"   a test frame: the lent frame gets an I/O reply whose
//                 MsgContext is arg

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/pci/mpt.h"
#include "sim/machine/machine.h"
#include "tests/runner/host/runner.h"
#include "tests/support/host/tsup_disk_image.h"

namespace {

constexpr uint32_t kBase = 0xE8000000;

struct Window : public sim::Device {
	const char *name() const override { return "mpt-window"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		return width == 4 && mpt->reg_read(off, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		return width == 4 && mpt->reg_write(off, val);
	}
	sim::pci::Mpt *mpt = nullptr;
};

struct Chip {
	std::unique_ptr<sim::pci::Mpt> mpt;
	Window *win = nullptr;
};
Chip chip;

// A 4 MiB image of pseudo-random bytes, made once per process.
TsupDiskImage image(0x2545f491, 4u << 20);

void
make(sim::Machine &m, int64_t cfg)
{
	sim::pci::MptConfig c;
	c.fc = cfg & 1;
	if (cfg & 2) {
		c.start_state = 2;
		c.start_who = (uint8_t)((cfg >> 4) & 7);
	}
	if (cfg & 0xff00)
		c.credits = (uint16_t)((cfg >> 8) & 0xff);
	if ((cfg >> 16) & 0x1f)
		c.port_id = (uint8_t)(((cfg >> 16) & 0x1f) - 1);
	if (cfg & (1 << 21))
		c.proto_flags = 0;
	if ((cfg >> 24) & 0xff)
		c.revision = (uint8_t)(cfg >> 24);
	chip.mpt = std::make_unique<sim::pci::Mpt>(m, nullptr, c);
	chip.win->mpt = chip.mpt.get();
}

ktest_host::TestSetup setup([](sim::Machine &m) {
	chip.win = m.add_device<Window>(kBase, 0x100);
	make(m, 0);
	auto &h = m.test_hooks;
	h["mpt.make"] = [&m](int64_t a) {
		make(m, a);
		return 0;
	};
	h["mpt.disk"] = [](int64_t id) -> int64_t {
		std::string err;
		const std::string &p = image.path();
		return !p.empty() && sim::scsi::add_disk(chip.mpt->bus, (unsigned)id, p, &err) ? 0 : -1;
	};
	h["mpt.image_fnv"] = [](int64_t a) -> int64_t {
		return image.fnv((uint64_t)a >> 16, (uint64_t)a & 0xffff);
	};
	h["mpt.get"] = [](int64_t w) -> int64_t {
		auto *c = chip.mpt.get();
		switch (w) {
		case 0:
			return c->state;
		case 1:
			return c->who;
		case 2:
			return (int64_t)c->soft_resets;
		case 3:
			return (int64_t)c->hard_resets;
		case 4:
			return (int64_t)c->lent_addrs.size();
		case 5:
			return (int64_t)c->free_frames.size();
		case 6:
			return (int64_t)c->handshakes;
		case 7:
			return (int64_t)c->acks.size();
		case 8:
			return c->acks.empty() ? -1 : c->acks.back().first;
		case 9:
			return c->acks.empty() ? -1 : c->acks.back().second;
		case 10:
			return (int64_t)c->sgl_log.size();
		case 11:
			return (int64_t)c->requests;
		case 12:
			return (int64_t)c->page_writes;
		case 13:
			return c->port1[0];
		case 14:
			return (int64_t)c->messages.size();
		case 15:
			return c->messages.empty() ? -1 : (int64_t)c->messages.back().size();
		}
		return -1;
	};
	h["mpt.msg"] = [](int64_t a) -> int64_t {
		const auto &ms = chip.mpt->messages;
		const size_t n = (size_t)(a >> 8), k = (size_t)a & 0xff;
		if (n >= ms.size() || k >= ms[ms.size() - 1 - n].size())
			return -1;
		return ms[ms.size() - 1 - n][k];
	};
	h["mpt.req"] = [](int64_t a) -> int64_t {
		return chip.mpt->last_request.at((size_t)(a >> 8) & 0xff).at((size_t)a & 0x3f);
	};
	h["mpt.dev1"] = [](int64_t t) -> int64_t { return chip.mpt->dev1.at((size_t)t)[0]; };
	h["mpt.sgl"] = [](int64_t w) -> int64_t {
		auto &log = chip.mpt->sgl_log;
		if (log.empty())
			return -1;
		const auto &l = log.back();
		if (w == 0)
			return (int64_t)l.chains.size();
		if (w >= 1 && w < 100)
			return (size_t)(w - 1) < l.chains.size() ? l.chains[(size_t)w - 1] : -1;
		if (w >= 100 && w < 200)
			return (size_t)(w - 100) < l.per_segment.size() ? l.per_segment[(size_t)w - 100] : -1;
		if (w == 200)
			return l.chain_offset;
		if (w == 201)
			return l.control_attr;
		if (w >= 300)
			return (size_t)(w - 300) < l.flags.size() ? l.flags[(size_t)w - 300] : -1;
		return -1;
	};
	h["mpt.fault"] = [](int64_t w) -> int64_t {
		auto *c = chip.mpt.get();
		switch (w) {
		case 1:
			c->wedged = true;
			break;
		case 2:
			c->stuck_reset = true;
			break;
		case 3:
			c->lose_next++;
			break;
		case 4:
			c->state = 4;
			break;
		case 5:
			c->pad_reply_words++;
			break;
		default:
			return -1;
		}
		return 0;
	};
	h["mpt.event"] = [](int64_t a) -> int64_t {
		std::vector<uint32_t> d((size_t)((a >> 16) & 0xff));
		for (size_t i = 0; i < d.size(); i++)
			d[i] = (uint32_t)i * 0x11111111u;
		if (!d.empty())
			d[0] = (uint32_t)((uint64_t)a >> 32);
		chip.mpt->post_event((uint32_t)(a & 0xff), (a >> 8) & 1, d);
		return 0;
	};
	h["mpt.desc"] = [](int64_t d) -> int64_t {
		chip.mpt->push_descriptor((uint32_t)d);
		return 0;
	};
	h["mpt.io"] = [](int64_t a) -> int64_t {
		const uint64_t u = (uint64_t)a;
		sim::pci::Mpt::IoOverride o;
		o.ioc_status = (uint16_t)u;
		o.scsi_status = (uint8_t)(u >> 16);
		o.scsi_state = (uint8_t)(u >> 24);
		o.count = (int64_t)((u >> 32) & 0x7fffffff) - 1;
		o.flags = (u >> 63) ? 0x80 : 0;
		chip.mpt->io_overrides.push_back(o);
		return 0;
	};
	h["mpt.cfg_status"] = [](int64_t a) -> int64_t {
		chip.mpt->cfg_status = (uint16_t)a;
		chip.mpt->cfg_status_next = (unsigned)(a >> 16);
		return 0;
	};
	h["mpt.cfg_renumber"] = [](int64_t n) -> int64_t {
		chip.mpt->cfg_renumber = (uint8_t)n;
		return 0;
	};
	h["mpt.cap"] = [](int64_t v) -> int64_t {
		chip.mpt->port0[0] = (uint32_t)v;
		return 0;
	};
	h["mpt.fuzzframe"] = [](int64_t seed) -> int64_t {
		uint32_t x = (uint32_t)seed * 2654435761u + 1;
		auto next = [&x] {
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			return x;
		};
		std::vector<uint8_t> r(128);
		for (auto &b : r)
			b = (uint8_t)next();
		static const uint8_t funcs[] = {0x00, 0x01, 0x04, 0x06, 0x07, 0x08, 0x02, 0x55};
		r[3] = funcs[next() % 8];
		uint32_t ctx = next() % 300;
		if (next() & 1)
			ctx |= 0x80000000u;
		memcpy(r.data() + 8, &ctx, 4);
		if (next() & 1)
			r[14] = r[15] = 0;
		return chip.mpt->push_frame(r) ? 0 : -1;
	};
	h["mpt.fuzzhs"] = [](int64_t seed) -> int64_t {
		uint32_t x = (uint32_t)seed * 2246822519u + 7;
		auto next = [&x] {
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			return x;
		};
		// Facts, port facts and init, in the order bring-up asks.
		static const size_t lens[] = {60, 40, 20};
		for (size_t k = 0; k < 3; k++) {
			std::vector<uint8_t> r(lens[k] + 8, 0);
			for (auto &b : r)
				b = (next() % 4) ? 0 : (uint8_t)next();
			r[2] = (uint8_t)((next() % 3) ? lens[k] / 4 : next() % 40);
			r[3] = (uint8_t)(k == 0 ? 0x03 : k == 1 ? 0x05 : 0x02);
			if (k == 0 && (next() % 2)) {
				r[26] = (uint8_t)(next() % 140);
				r[27] = 0;
				r[36] = (uint8_t)next();
			} else if (k == 0) {
				r[26] = 32;
				r[36] = 64;
			}
			if (k == 1) {
				r[21] = (next() % 3) ? 0x01 : (uint8_t)next();
				r[26] |= 0x08;
			}
			chip.mpt->hs_overrides.push_back(r);
		}
		return 0;
	};
	h["mpt.frame"] = [](int64_t ctx) -> int64_t {
		std::vector<uint8_t> r(32, 0);
		r[2] = 8;
		const uint32_t c = (uint32_t)ctx;
		memcpy(r.data() + 8, &c, 4);
		return chip.mpt->push_frame(r) ? 0 : -1;
	};
});

} // namespace
