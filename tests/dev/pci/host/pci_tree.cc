// The PCI host model on every test machine, and hooks through which a test
// builds its tree of functions. Handles: 0 names the root bus; each
// function made gets the next number.
//   "pci.fn"     parent << 40 | kind << 16 | dev << 8 | fn        -> handle
//   "pci.poke"   handle << 48 | reg << 32 | value (bypasses the masks)
//   "pci.peek"   handle << 48 | reg << 32                         -> value
//   "pci.masks"  handle << 48 | reg << 32 | writable bits
//   "pci.bar"    handle << 48 | reg << 40 | kind << 36 | pf << 35 | log2(size)
//   "pci.cap"    handle << 48 | id << 40 | dwords << 32 | first dword's upper half
//                                                                  -> offset
//   "pci.pm"     handle << 48 | d1 << 1 | d2                       -> offset
//   "pci.vpd"    handle << 48 | n -> offset of a VPD capability over n words,
//                   word i reading 0x01010101 * (i + 1)
//   "pci.vpd_word" handle << 48 | i -> word i as the function holds it
//   "pci.vpd_polls" handle << 48 | n -> each VPD request answered on the
//                   (n + 1)th read of the register
//   "pci.writes" handle -> configuration writes it took
//   "pci.reset"  -> an empty root bus
//   "pci.cycles" -> configuration cycles the host ran
//   "pci.isr"    -> the host's error flags
//   "pci.dma"    handle << 48 | len << 32 | PCI address -> 1 when the host gives
//                   bytes for it, 0 on a master abort
//   "pci.intr"   handle << 1 | level -> the routed (root device << 8 | pin), or -1
//   "pci.check"  -> 0 when every enabled BAR lies inside the host's window
//                   and inside each bridge window above it, none overlapping;
//                   else the handle of the first offender

#include <cstdint>
#include <map>
#include <vector>

#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"
#include "tests/dev/pci/pci_regs.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::pci::BarKind;
using sim::pci::PciBridge;
using sim::pci::PciFunction;
using sim::pci::PciHost;

struct Tree {
	PciHost *host;
	std::vector<PciFunction *> fns{nullptr};
	PciFunction *at(int64_t h) { return fns.at((size_t)h); }
};

int64_t
check(Tree &t)
{
	struct Win {
		bool io;
		uint64_t base, size;
		size_t h;
	};
	std::vector<Win> wins;
	int64_t bad = 0;
	// Every window must sit in the ranges of the bridges above it.
	struct Range {
		uint64_t lo, hi;
	};
	std::function<void(const sim::pci::PciBus &, std::vector<Range>, std::vector<Range>)> walk =
	    [&](const sim::pci::PciBus &b, std::vector<Range> io, std::vector<Range> mem) {
		b.each([&](unsigned, unsigned, PciFunction &f) {
			size_t h = 0;
			for (size_t i = 1; i < t.fns.size(); i++)
				if (t.fns[i] == &f)
					h = i;
			for (const auto &bar : f.bars()) {
				const bool isio = bar.kind == BarKind::Io;
				const uint64_t base = f.bar_base(bar);
				if (base == 0)
					continue;
				const auto &rs = isio ? io : mem;
				for (const Range &r : rs)
					if (base < r.lo || base + bar.size - 1 > r.hi)
						bad = bad ? bad : (int64_t)h;
				if (base % bar.size != 0)
					bad = bad ? bad : (int64_t)h;
				wins.push_back({isio, base, bar.size, h});
			}
			if (PciBridge *br = f.as_bridge()) {
				const uint32_t w = br->peek(0x1c), m = br->peek(0x20), p = br->peek(0x24);
				auto io2 = io, mem2 = mem;
				const uint64_t up = (w & 1) ? br->peek(0x30) : 0;
				io2.push_back({(up & 0xffff) << 16 | (w & 0xf0) << 8,
				    (up >> 16) << 16 | (w & 0xf000) | 0xfff});
				// Memory BARs behind it lie in either of its windows.
				const Range mr{(uint64_t)(m & 0xfff0) << 16, (uint64_t)(m & 0xfff00000) | 0xfffff};
				const Range pr{(uint64_t)(p & 0xfff0) << 16, (uint64_t)(p & 0xfff00000) | 0xfffff};
				mem2.push_back({std::min(mr.lo, pr.lo), std::max(mr.hi, pr.hi)});
				walk(br->secondary, io2, mem2);
			}
		});
	};
	walk(t.host->root, {{0, TPCI_IO_SIZE - 1}},
	    {{TPCI_MEM_PCI, (uint64_t)TPCI_MEM_PCI + TPCI_MEM_SIZE - 1}});
	for (size_t i = 0; i < wins.size(); i++)
		for (size_t j = i + 1; j < wins.size(); j++)
			if (wins[i].io == wins[j].io && wins[i].base < wins[j].base + wins[j].size &&
			    wins[j].base < wins[i].base + wins[i].size)
				bad = bad ? bad : (int64_t)wins[j].h;
	return bad;
}

void
setup(sim::Machine &m)
{
	auto *t = new Tree;
	t->host = m.add_device<PciHost>(TPCI_REGS, PciHost::REGS_SIZE, m);
	t->host->map_window(false, TPCI_MEM_WINDOW, TPCI_MEM_SIZE, TPCI_MEM_PCI);
	t->host->map_window(true, TPCI_IO_WINDOW, TPCI_IO_SIZE, 0);
	auto &h = m.test_hooks;
	h["pci.fn"] = [t](int64_t a) -> int64_t {
		PciFunction *parent = t->at(a >> 40 & 0xffff);
		sim::pci::PciBus &bus = parent ? parent->as_bridge()->secondary : t->host->root;
		const unsigned kind = a >> 16 & 0xff, dev = a >> 8 & 0xff, fn = a & 0xff;
		PciFunction *f;
		if (kind == TPCI_FUNCTION)
			f = bus.make<PciFunction>(dev, fn, 0x1234, 0x5678, 0xff000000);
		else
			f = bus.make<PciBridge>(dev, fn, 0x1011, 0x0026, kind != TPCI_BRIDGE_IO16,
			    kind == TPCI_BRIDGE_PMEM64);
		t->fns.push_back(f);
		return (int64_t)t->fns.size() - 1;
	};
	h["pci.poke"] = [t](int64_t a) -> int64_t {
		t->at(a >> 48)->poke(a >> 32 & 0xff, (uint32_t)a);
		return 0;
	};
	h["pci.peek"] = [t](int64_t a) -> int64_t { return t->at(a >> 48)->peek(a >> 32 & 0xff); };
	h["pci.masks"] = [t](int64_t a) -> int64_t {
		t->at(a >> 48)->set_masks(a >> 32 & 0xff, (uint32_t)a);
		return 0;
	};
	h["pci.bar"] = [t](int64_t a) -> int64_t {
		static const BarKind kinds[] = {BarKind::Io, BarKind::Mem32, BarKind::Mem1M,
			BarKind::Mem64, BarKind::Rom};
		t->at(a >> 48)->add_bar(a >> 40 & 0xff, kinds[a >> 36 & 7], 1ULL << (a & 63),
		    (a >> 35 & 1) != 0);
		return 0;
	};
	h["pci.cap"] = [t](int64_t a) -> int64_t {
		std::vector<uint32_t> body((size_t)(a >> 32 & 0xff), 0);
		if (body.empty())
			body.push_back(0);
		body[0] = (uint32_t)(a & 0xffff) << 16;
		return t->at(a >> 48)->add_cap((uint8_t)(a >> 40), body);
	};
	h["pci.pm"] = [t](int64_t a) -> int64_t {
		return t->at(a >> 48)->add_pm((a & 2) != 0, (a & 1) != 0);
	};
	h["pci.vpd"] = [t](int64_t a) -> int64_t {
		std::vector<uint32_t> words;
		for (uint32_t i = 0; i < (uint32_t)(a & 0xff); i++)
			words.push_back(0x01010101u * (i + 1));
		return t->at(a >> 48)->add_vpd(words);
	};
	h["pci.vpd_word"] = [t](int64_t a) -> int64_t {
		return t->at(a >> 48)->vpd.at((size_t)(a & 0xff));
	};
	h["pci.vpd_polls"] = [t](int64_t a) -> int64_t {
		t->at(a >> 48)->vpd_polls = (unsigned)(a & 0xff);
		return 0;
	};
	h["pci.writes"] = [t](int64_t a) -> int64_t { return (int64_t)t->at(a)->writes; };
	h["pci.reset"] = [t](int64_t) -> int64_t {
		t->host->root = sim::pci::PciBus();
		t->fns.resize(1);
		return 0;
	};
	h["pci.cycles"] = [t](int64_t) -> int64_t { return (int64_t)t->host->cycles; };
	h["pci.isr"] = [t](int64_t) -> int64_t { return t->host->isr; };
	h["pci.check"] = [t](int64_t) -> int64_t { return check(*t); };
	// Inbound: PCI addresses from 0 are RAM from its base.
	t->host->set_inbound(0, m.ram.base(), m.ram.size());
	h["pci.dma"] = [t](int64_t a) -> int64_t {
		return t->host->dma_ptr(*t->at(a >> 48), (uint32_t)a, (uint32_t)(a >> 32 & 0xffff)) !=
		    nullptr;
	};
	auto *routed = new int64_t(-1);
	t->host->route_pin = [routed](unsigned dev, unsigned pin, bool level) {
		*routed = level ? (int64_t)(dev << 8 | pin) : -2;
	};
	h["pci.intr"] = [t, routed](int64_t a) -> int64_t {
		*routed = -1;
		t->host->set_pin_level(*t->at(a >> 1), (a & 1) != 0);
		return *routed;
	};
}

ktest_host::TestSetup pci_tree_setup(setup);

} // namespace
