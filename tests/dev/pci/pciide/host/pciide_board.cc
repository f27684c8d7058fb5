// The machine side of the PCI IDE tests: the DE2120 with a PCI host model
// in a free spot of its register block (configuration registers, an I/O
// window onto PCI I/O from 0, the inbound window onto all of RAM, pins to
// main interrupts 26 and 27), PCI IDE functions the kernel side asks for,
// a random 64 MiB image behind SATA port 0 that an IDE channel may share,
// and hooks into the models.
//   "ide.add"   dev << 40 | flags << 32 | subclass << 24 | interface << 16 | product
//               flags: 1 generic ids (0x1234), 2 no chip registers, 4 no
//               bus-master block, 8 no channel-1 command block, 0x30 the
//               40-conductor cable bits (<< 4)                  -> handle
//   "ide.disk"  h << 32 | chan << 12 | drive << 8 | kind << 4 | caps
//               kind 0: the shared image, 1: a fresh 8 MiB image of zeros,
//               2: the shared image behind a disk whose answers are random
//               (caps the seed)
//               caps: 0 Ultra-DMA 0-6, 1 Ultra-DMA 0-5, 2 DMA 0-2 only,
//               3 PIO 0-4 only                                  -> 0 or -1
//   "ide.bm"    h << 8 | chan                 -> status << 8 | command
//   "ide.setbm" h << 16 | chan << 8 | status
//   "ide.cfg"   h << 8 | reg                  -> the dword as it reads
//   "ide.poke"  h << 40 | reg << 32 | value   (bypasses the masks)
//   "ide.bad"   h << 48 | chan << 44 | drive << 40 | sector: fails with UNC
//   "ide.unbad" the same, cleared
//   "ide.drop"  h << 16 | chan << 8 | drive << 4 | n: n interrupts lost
//   "ide.abort" h << 8 | chan: the next transfer ends in a master abort
//   "ide.spurious" h << 8 | chan: drive 0 interrupts unasked
//   "ide.runs"  h << 8 | chan                 -> DMA transfers run
//   "ide.prds"  h << 8 | chan                 -> PRD entries the last one walked
//   "ide.prd"   h << 16 | chan << 8 | i       -> addr << 32 | count word
//   "ide.cmds"  h << 16 | chan << 8 | drive   -> commands the disk took
//   "img_fnv"   block: the 32-bit FNV-1a of 64 KiB block of the image
//   "boot.limit" seconds: the virtual time a run may take (600 unless set)
//   "ext2.make" -> 64 KiB blocks of an 8 MiB ext2 image mke2fs made of a
//               small tree, or -1
//   "ext2.block" blk << 32 | pa: that block of it into RAM at pa
//   "ide.cmp"   -> 0 when the last fresh disk holds the ext2 image, else
//               the first differing offset + 1
//   "ide.fsck"  -> e2fsck -fn's exit status on the last fresh disk
//   "sata_ok"   -> 1 when the image is behind SATA port 0
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/pciide.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/orion.h"
#include "sim/soc/orion/sata.h"
#include "tests/dev/pci/pciide/pciide_regs.h"
#include "tests/runner/host/runner.h"
#include "tests/support/host/tsup_boot_watch.h"

void	pciide_boot_escape(const char *why);

namespace {

using sim::pci::PciIde;
using sim::pci::PciIdeConfig;

struct Board {
	sim::pci::PciHost *host;
	std::vector<PciIde *> fns{nullptr};
	std::string image;
	std::string fresh;	// the last fresh disk, by a name that outlives it
	std::vector<uint8_t> ext2;
	PciIde *at(int64_t h) { return fns.at((size_t)h); }
};

sim::orion::SataHc *
hc_of(sim::Machine &m)
{
	for (auto &d : m.devices)
		if (auto *h = dynamic_cast<sim::orion::SataHc *>(d.get()))
			return h;
	return nullptr;
}

std::string
make_image(uint64_t bytes, bool random)
{
	char path[] = "/tmp/pciide_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0 || ftruncate(fd, (off_t)bytes) != 0)
		abort();
	if (random) {
		std::mt19937_64 rng(0x1de5eed);
		std::vector<uint64_t> buf(1 << 17);
		for (uint64_t off = 0; off < bytes; off += buf.size() * 8) {
			for (auto &w : buf)
				w = rng();
			if (pwrite(fd, buf.data(), buf.size() * 8, (off_t)off) != (ssize_t)(buf.size() * 8))
				abort();
		}
	}
	close(fd);
	return path;
}

// A disk whose registers, data words and DMA checks are random part of
// the time, and which raises interrupts nobody asked for.
class FuzzDisk : public sim::AtaDisk {
public:
	FuzzDisk(sim::Machine &m, uint32_t seed) : AtaDisk(m), m_(m), rng_(seed) {}
	uint8_t read_reg(Reg r) override
	{
		const uint8_t v = AtaDisk::read_reg(r);
		return rng_() % 12 == 0 ? (uint8_t)rng_() : v;
	}
	uint16_t read_data() override
	{
		const uint16_t v = AtaDisk::read_data();
		return rng_() % 16 == 0 ? (uint16_t)rng_() : v;
	}
	void write_reg(Reg r, uint8_t v) override
	{
		AtaDisk::write_reg(r, v);
		if (r == Status && rng_() % 8 == 0)
			m_.clock.schedule_in(rng_() % 100000, [this] {
				if (intrq)
					intrq();
			});
	}
	bool check_dma(uint8_t cmd, uint64_t lba, uint32_t count, Dma *d) override
	{
		const bool ok = AtaDisk::check_dma(cmd, lba, count, d);
		if (ok && rng_() % 8 == 0) {
			status = (uint8_t)(rng_() | 0x01);
			error = (uint8_t)rng_();
			return false;
		}
		return ok;
	}

private:
	sim::Machine &m_;
	std::mt19937 rng_;
};

sim::AtaDisk *
disk_of(Board *b, int64_t v)
{
	return b->at(v >> 48 & 0xff)->disk((unsigned)(v >> 44 & 1), (unsigned)(v >> 40 & 1));
}

void
setup(sim::Machine &m)
{
	m.console_input_ended = true;
	m.on_console_wait_at_end = [] { pciide_boot_escape("halt"); };
	m.on_reset = [](uint32_t) { pciide_boot_escape("reset"); };
	tsup_boot_watch(m, pciide_boot_escape);
	auto *b = new Board;
	b->host = m.add_device<sim::pci::PciHost>(TIDE_REGS, sim::pci::PciHost::REGS_SIZE, m);
	b->host->map_window(true, TIDE_IO_WINDOW, TIDE_IO_SIZE, 0);
	b->host->map_window(false, TIDE_MEM_WINDOW, TIDE_MEM_SIZE, TIDE_MEM_PCI);
	b->host->set_inbound(0, m.ram.base(), m.ram.size());
	auto *soc = sim::orion::soc_of(m);
	auto line0 = soc->irq_line(TIDE_IRQ), line1 = soc->irq_line(TIDE_IRQ + 1);
	b->host->route_pin = [line0, line1](unsigned dev, unsigned, bool level) {
		(dev & 1 ? line0 : line1)(level);
	};
	b->image = make_image(64ull << 20, true);
	// The models open the image by this name once it is gone.
	const int keep = open(b->image.c_str(), O_RDWR);
	unlink(b->image.c_str());
	b->image = "/proc/self/fd/" + std::to_string(keep);
	std::string err;
	sim::orion::SataHc *hc = hc_of(m);
	const bool sata = hc != nullptr && hc->attach_disk(0, b->image, &err);
	auto &h = m.test_hooks;
	h["sata_ok"] = [sata](int64_t) -> int64_t { return sata; };
	h["ide.add"] = [b, &m](int64_t a) -> int64_t {
		PciIdeConfig c;
		const unsigned flags = (unsigned)(a >> 32 & 0xff);
		c.product = (uint16_t)a;
		c.interface = (uint8_t)(a >> 16);
		c.subclass = (uint8_t)(a >> 24);
		if (flags & 1)
			c.vendor = 0x1234;
		if (flags & 0x40) {
			c.vendor = 0x1095;
			c.chip_regs = false;
		}
		if (a >> 48 & 0xff)
			c.revision = (uint8_t)(a >> 48);
		c.chip_regs = !(flags & 2) && !(flags & 0x40);
		c.bm_block = !(flags & 4);
		c.cmd1_block = !(flags & 8);
		c.cable40 = (uint8_t)(flags >> 4 & 3);
		// Bits 45-46: the HighPoint or Promise vendor with its registers.
		// 3: the Intel vendor (flag 0x80: its cache-line register reads 0).
		static const uint16_t vendors[] = {0, 0x1103, 0x105a, 0x8086};
		if (const uint16_t v = vendors[a >> 45 & 3]) {
			c.vendor = v;
			c.chip_regs = false;
		}
		c.cacheline_ro = c.vendor == 0x8086 && (flags & 0x80);
		PciIde *f = sim::pci::add_pciide(m, *b->host, b->host->root, (unsigned)(a >> 40 & 0x1f), c);
		f->log_pdc_writes = true;
		b->fns.push_back(f);
		return (int64_t)b->fns.size() - 1;
	};
	h["ide.disk"] = [b, &m](int64_t a) -> int64_t {
		PciIde *f = b->at(a >> 32);
		const unsigned chan = a >> 12 & 3, drive = a >> 8 & 1, kind = a >> 4 & 0xf, caps = a & 0xf;
		std::string path = b->image;
		if (kind == 2) {
			auto d = std::make_unique<FuzzDisk>(m, (uint32_t)(a & 0xf) * 7919u +
			    (uint32_t)(a >> 32) * 131u + chan * 2 + drive);
			std::string e;
			if (!d->open(path, &e))
				return -1;
			f->attach_device(chan, drive, std::move(d));
			return 0;
		}
		if (kind == 1) {
			path = make_image(8ull << 20, false);
		}
		std::string e;
		const bool ok = f->attach_disk(chan, drive, path, &e);
		if (kind == 1) {
			const int keep = open(path.c_str(), O_RDWR);
			unlink(path.c_str());
			b->fresh = "/proc/self/fd/" + std::to_string(keep);
		}
		if (!ok)
			return -1;
		sim::AtaDisk *d = f->disk(chan, drive);
		static const uint8_t udma[] = {0x7f, 0x3f, 0x00, 0x00};
		static const uint8_t mdma[] = {0x07, 0x07, 0x07, 0x00};
		d->udma_modes = udma[caps & 3];
		d->mdma_modes = mdma[caps & 3];
		return 0;
	};
	h["ide.bm"] = [b](int64_t a) -> int64_t {
		PciIde *f = b->at(a >> 8);
		return f->bm_status((unsigned)(a & 1)) << 8 | f->bm_cmd((unsigned)(a & 1));
	};
	h["ide.setbm"] = [b](int64_t a) -> int64_t {
		b->at(a >> 16)->set_bm_status((unsigned)(a >> 8 & 1), (uint8_t)a);
		return 0;
	};
	h["ide.polls"] = [b](int64_t a) -> int64_t { return (int64_t)b->at(a >> 8)->polls[a & 1]; };
	h["ide.bmword"] = [b](int64_t a) -> int64_t {
		return b->at(a >> 8)->bm_word((uint32_t)(a & 0x3f));
	};
	h["ide.sstatus"] = [b](int64_t a) -> int64_t {
		b->at(a >> 40)->sstatus[a >> 32 & 3] = (uint32_t)a;
		return 0;
	};
	// The i-th 32-bit write to a Promise chip's register BAR: offset << 32
	// | value, or -1.
	h["ide.pdcw"] = [b](int64_t a) -> int64_t {
		const auto &w = b->at(a >> 32)->pdc_writes;
		const size_t i = (size_t)(a & 0xffffffff);
		return i < w.size() ? (int64_t)w[i].first << 32 | w[i].second : -1;
	};
	h["ide.ba5"] = [b](int64_t a) -> int64_t { return b->at(a >> 16)->ba5_word((uint32_t)(a & 0x3ff)); };
	// The last transfer's table on a channel: entries (low 16 bits) and
	// how many crossed or exceeded 8 KiB (above).
	h["ide.prd8k"] = [b](int64_t a) -> int64_t {
		const auto &prds = b->at(a >> 8)->last_prds[a & 3];
		int64_t bad = 0;
		for (const auto &e : prds) {
			const uint32_t len = (e.second & 0xffff) ? (e.second & 0xffff) : 0x10000;
			if (len > 8192 || (e.first & 8191) + len > 8192)
				bad++;
		}
		return bad << 16 | (int64_t)prds.size();
	};
	h["ide.cfg"] = [b](int64_t a) -> int64_t { return b->at(a >> 8)->peek((uint32_t)(a & 0xff)); };
	h["ide.poke"] = [b](int64_t a) -> int64_t {
		b->at(a >> 40)->poke((uint32_t)(a >> 32 & 0xff), (uint32_t)a);
		return 0;
	};
	h["ide.bad"] = [b](int64_t a) -> int64_t {
		disk_of(b, a)->bad[(uint64_t)(a & 0xffffffffff)] = 0x40;
		return 0;
	};
	h["ide.unbad"] = [b](int64_t a) -> int64_t {
		disk_of(b, a)->bad.erase((uint64_t)(a & 0xffffffffff));
		return 0;
	};
	h["ide.drop"] = [b](int64_t a) -> int64_t {
		b->at(a >> 16)->disk((unsigned)(a >> 8 & 1), (unsigned)(a >> 4 & 1))->drop_intrq =
		    (unsigned)(a & 0xf);
		return 0;
	};
	h["ide.abort"] = [b](int64_t a) -> int64_t {
		b->at(a >> 8)->dma_aborts[a & 1]++;
		return 0;
	};
	h["ide.spurious"] = [b](int64_t a) -> int64_t {
		b->at(a >> 8)->spurious_intr((unsigned)(a & 1), 0);
		return 0;
	};
	h["ide.runs"] = [b](int64_t a) -> int64_t {
		return (int64_t)b->at(a >> 8)->dma_runs[a & 1];
	};
	h["ide.prds"] = [b](int64_t a) -> int64_t {
		return (int64_t)b->at(a >> 8)->last_prds[a & 1].size();
	};
	h["ide.prd"] = [b](int64_t a) -> int64_t {
		auto &v = b->at(a >> 16)->last_prds[a >> 8 & 1];
		const size_t i = (size_t)(a & 0xff);
		return i < v.size() ? (int64_t)((uint64_t)v[i].first << 32 | v[i].second) : -1;
	};
	h["ide.cmds"] = [b](int64_t a) -> int64_t {
		return (int64_t)b->at(a >> 16)->disk((unsigned)(a >> 8 & 1), (unsigned)(a & 1))
		    ->last_cmds.size();
	};
	h["ext2.make"] = [b](int64_t) -> int64_t {
		char dir[] = "/tmp/pciide_tree_XXXXXX";
		if (mkdtemp(dir) == nullptr)
			return -1;
		std::mt19937 rng(7);
		for (int i = 0; i < 12; i++) {
			std::string f = std::string(dir) + "/file" + std::to_string(i);
			std::vector<uint8_t> data((size_t)(rng() % 200000));
			for (auto &c : data)
				c = (uint8_t)rng();
			int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0644);
			if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size())
				return -1;
			close(fd);
		}
		std::string img = std::string(dir) + ".img";
		std::string cmd = "mke2fs -q -F -t ext2 -b 1024 -d " + std::string(dir) + " " + img +
		    " 8M >/dev/null 2>&1";
		const int rc = system(cmd.c_str());
		std::string rm = "rm -rf " + std::string(dir);
		(void)!system(rm.c_str());
		if (rc != 0)
			return -1;
		int fd = open(img.c_str(), O_RDONLY);
		b->ext2.assign(8u << 20, 0);
		const bool ok = fd >= 0 && pread(fd, b->ext2.data(), b->ext2.size(), 0) ==
		    (ssize_t)b->ext2.size();
		if (fd >= 0)
			close(fd);
		unlink(img.c_str());
		return ok ? (int64_t)(b->ext2.size() / 65536) : -1;
	};
	h["ext2.block"] = [b, &m](int64_t a) -> int64_t {
		const size_t blk = (size_t)(a >> 32);
		const uint32_t pa = (uint32_t)a;
		if ((blk + 1) * 65536 > b->ext2.size() || !m.ram.contains(pa, 65536))
			return -1;
		std::memcpy(m.ram.host(pa), b->ext2.data() + blk * 65536, 65536);
		return 0;
	};
	h["ide.cmp"] = [b](int64_t) -> int64_t {
		int fd = open(b->fresh.c_str(), O_RDONLY);
		std::vector<uint8_t> disk(b->ext2.size());
		const bool ok = fd >= 0 && pread(fd, disk.data(), disk.size(), 0) == (ssize_t)disk.size();
		if (fd >= 0)
			close(fd);
		if (!ok)
			return -1;
		for (size_t i = 0; i < disk.size(); i++)
			if (disk[i] != b->ext2[i])
				return (int64_t)i + 1;
		return 0;
	};
	h["ide.fsck"] = [b](int64_t) -> int64_t {
		std::string cmd = "e2fsck -fn " + b->fresh + " >/dev/null 2>&1";
		const int rc = system(cmd.c_str());
		return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
	};
	const int img = open(b->image.c_str(), O_RDONLY);
	h["img_fnv"] = [img](int64_t blk) -> int64_t {
		std::vector<uint8_t> buf(65536);
		if (pread(img, buf.data(), buf.size(), (off_t)(blk * 65536)) != 65536)
			return -1;
		uint32_t x = 2166136261u;
		for (uint8_t c : buf)
			x = (x ^ c) * 16777619u;
		return x;
	};
}

ktest_host::TestSetup pciide_board_setup(setup);

} // namespace
