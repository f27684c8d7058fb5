#include "sim/boards/g42xxeb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <memory>

#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/dev/ne2000.h"
#include "sim/dev/pccard/pccard.h"
#include "sim/dev/net/tap_link.h"
#include "sim/soc/pxa2x0/pxa2x0.h"
#include "sim/soc/pxa2x0/pxa2x0_lcd.h"
#include "sim/soc/pxa2x0/pxa2x0_mmc.h"
#include "sys/hw.h"

// The host's linker marks the extent of the program the machine runs: its
// text and data are the image the loader places.
extern "C" char __executable_start[], etext[], edata[];

namespace sim {

bool
G42xxebFpga::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width == 4 || (off & 1) != 0)
		return false;
	uint16_t v;
	switch (off & ~1u) {
	case FPGA_INTSTS: v = status; break;
	case FPGA_SDSTS: v = sd_present ? 0 : 1; break;
	case FPGA_INTTYPE1: v = type1; break;
	case FPGA_INTTYPE2: v = type2; break;
	case FPGA_INTMASK: v = mask; break;
	case FPGA_DIPSW: v = dip; break;
	case FPGA_PROGRESS: v = progress.empty() ? 0 : progress.back(); break;
	case FPGA_RESET: v = reset; break;
	case FPGA_OPTCTL: v = optctl; break;
	case FPGA_OPTID: v = opt_id; break;
	case FPGA_BOARDID: v = board_id; break;
	case FPGA_LCDCTL: v = lcdctl; break;
	case FPGA_SDWP: v = sd_wp ? 1 : 0; break;
	case FPGA_KEYMATRIX:
		km_reads++;
		v = (uint16_t)(km_columns | km_rows());
		break;
	default: return false;
	}
	*val = width == 1 ? (v & 0xFF) : v;
	return true;
}

bool
G42xxebFpga::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width == 4 || (off & 1) != 0)
		return false;
	const uint16_t v = (uint16_t)val;
	switch (off) {
	case FPGA_INTSTS:
		status_writes++;
		status = (uint16_t)((status & v) | requesting);
		break;
	case FPGA_INTTYPE1: type1 = v; break;
	case FPGA_INTTYPE2: type2 = v; break;
	case FPGA_INTMASK:
		mask_writes++;
		mask = v;
		break;
	case FPGA_PROGRESS:
		progress.push_back((uint8_t)v);
		if (on_progress)
			on_progress((uint8_t)v);
		break;
	case FPGA_RESET:
		reset = v;
		if (on_reset_write)
			on_reset_write(v);
		break;
	case FPGA_OPTCTL: optctl = v; break;
	case FPGA_LCDCTL: lcdctl = v; break;
	case FPGA_KEYMATRIX:
		km_columns = (uint16_t)(v & 0x1F00);
		set_keys(keys);
		if (on_keymatrix_write)
			on_keymatrix_write(v);
		return true;
	default: return false;
	}
	update();
	return true;
}

// A row line reads 0 while a held key joins it to a driven column.
uint16_t
G42xxebFpga::km_rows() const
{
	uint16_t rows = 0xF;
	for (unsigned c = 0; c < 5; c++) {
		if (km_columns & (0x100u << c))
			continue;
		rows &= (uint16_t)~((keys >> (4 * c)) & 0xF);
	}
	return rows;
}

void
G42xxebFpga::set_keys(uint32_t pressed)
{
	keys = pressed & 0xFFFFF;
	set_source(G42XXEB_KEY_SOURCE, km_rows() != 0xF);
}

void
G42xxebFpga::set_source(unsigned n, bool level)
{
	if (n >= G42XXEB_BOARD_SOURCES)
		return;
	const uint16_t bit = (uint16_t)(1u << n);
	requesting = level ? requesting | bit : requesting & ~bit;
	if (level)
		status |= bit;
	update();
}

void
G42xxebFpga::update()
{
	const bool low = (status & ~mask & ((1u << G42XXEB_BOARD_SOURCES) - 1)) != 0;
	if (low == low_)
		return;
	low_ = low;
	line_(!low);
}

int64_t
G42xxebFpga::keys_hook(int64_t k)
{
	if (k < 0)
		return (int64_t)km_reads;
	set_keys((uint32_t)k);
	return 0;
}

bool
G42xxebFlash::read(uint32_t off, uint32_t width, uint32_t *val)
{
	uint32_t v = 0xFFFFFFFFu;
	if (off + width <= bytes.size()) {
		v = 0;
		memcpy(&v, bytes.data() + off, width);
	} else if (width != 4) {
		v &= (1u << (8 * width)) - 1;
	}
	reads++;
	*val = v;
	return true;
}

namespace {

// What the board keeps for tests beside its devices.
struct G42xxebState : Device {
	const char *name() const override { return "g42xxeb-state"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t, uint32_t) override { return false; }
	G42xxebFpga *fpga = nullptr;
	G42xxebFlash *flash = nullptr;
	Ne2000 *ne = nullptr;
	OptionBoard *option = nullptr;
	pxa2x0::Soc *soc = nullptr;
	pxa2x0::PxaMmc *mmc = nullptr;
	std::unique_ptr<SdmmcCard> pulled;	// a card taken out of the slot
	std::function<void()> lcd_dump;
	bool pull_armed = true;
};

// The SD slot: the card moves between the host and the hand; each move
// is an edge on the card-detect source.
void
sd_slot(G42xxebState *st, bool in)
{
	if (in == (st->mmc->card != nullptr))
		return;
	if (in)
		st->mmc->card = std::move(st->pulled);
	else
		st->pulled = std::move(st->mmc->card);
	st->fpga->sd_present = in;
	st->fpga->set_source(G42XXEB_SD_SOURCE, true);
	st->fpga->set_source(G42XXEB_SD_SOURCE, false);
}

// The option board with its sockets, unless option-board is 0;
// the cards of pccard ("SOCKET=CARD,..."), inserted before
// power-on; the timed events of pccard-events
// ("MS:insert:SOCKET=CARD;MS:remove:SOCKET;MS:bounce:SOCKET=MS", virtual
// milliseconds from power-on); pccard-log, a log of the
// sockets' power and reset lines.
void
attach_option_board(Machine &m, G42xxebState *state)
{
	const char *fitted = board_option("option-board");
	if (fitted != nullptr && strcmp(fitted, "0") == 0)
		return;
	G42xxebFpga *fpga = state->fpga;
	fpga->opt_id = 1;
	OptionBoard *ob = m.add_device<OptionBoard>(OptionBoard::FPGA_BASE, OptionBoard::FPGA_SIZE,
	    m, [fpga](unsigned n, bool level) { fpga->set_source(n, level); });
	ob->attach();
	state->option = ob;
	// Reset line n + 1 of the board FPGA, active low, is socket n's.
	fpga->on_reset_write = [ob](uint16_t v) {
		for (unsigned s = 0; s < 2; s++)
			ob->set_reset(s, !(v & (1u << (s + 1))));
	};
	auto card = [&m](const std::string &desc) {
		std::string err;
		std::unique_ptr<PcCard> c = make_pccard(m, desc, &err);
		if (!c)
			m.fatal("PC Card %s: %s", desc.c_str(), err.c_str());
		return c;
	};
	auto split = [](const std::string &s, char sep) {
		std::vector<std::string> v;
		size_t at = 0;
		while (at <= s.size()) {
			const size_t e = std::min(s.find(sep, at), s.size());
			if (e > at)
				v.push_back(s.substr(at, e - at));
			at = e + 1;
		}
		return v;
	};
	if (const char *cards = board_option("pccard")) {
		for (const std::string &c : split(cards, ',')) {
			const size_t eq = c.find('=');
			if (eq == std::string::npos)
				m.fatal("pccard: %s", c.c_str());
			ob->insert((unsigned)atoi(c.c_str()) & 1, card(c.substr(eq + 1)));
		}
	}
	if (const char *events = board_option("pccard-events")) {
		for (const std::string &e : split(events, ';')) {
			const std::vector<std::string> f = split(e, ':');
			if (f.size() < 3)
				m.fatal("pccard-events: %s", e.c_str());
			const uint64_t at = strtoull(f[0].c_str(), nullptr, 0) * 1000000;
			const unsigned s = (unsigned)atoi(f[2].c_str()) & 1;
			const size_t eq = e.find('=');
			const std::string arg = eq == std::string::npos ? "" : e.substr(eq + 1);
			if (f[1] == "insert") {
				auto c = std::make_shared<std::unique_ptr<PcCard>>(card(arg));
				m.clock.schedule(at, [ob, s, c] { ob->insert(s, std::move(*c)); });
			} else if (f[1] == "remove") {
				m.clock.schedule(at, [ob, s] { ob->remove(s); });
			} else if (f[1] == "bounce") {
				const unsigned ms = (unsigned)atoi(arg.c_str());
				m.clock.schedule(at, [ob, s, ms] { ob->bounce(s, ms); });
			} else {
				m.fatal("pccard-events: %s", e.c_str());
			}
		}
	}
	// The power register's writes and the reset lines, a line each, in
	// the file pccard-log names.
	if (const char *path = board_option("pccard-log")) {
		std::string file = path;
		ob->on_log = [file, &m](const char *what, unsigned v, uint64_t ms) {
			FILE *f = fopen(file.c_str(), "a");
			if (f == nullptr)
				m.fatal("cannot write %s", file.c_str());
			fprintf(f, "%llu %s 0x%02x\n", (unsigned long long)ms, what, v);
			fclose(f);
		};
	}
	// pccard-irq set: at the end of the run, how long each
	// socket's card held its interrupt line raised, on standard error.
	if (board_option("pccard-irq") != nullptr) {
		m.at_end.push_back([ob] {
			for (unsigned s = 0; s < 2; s++)
				fprintf(stderr, "pccard%u irq: %llu raised, %llu ns held\n", s,
				    (unsigned long long)ob->sockets[s].irq_raises,
				    (unsigned long long)ob->sockets[s].irq_held_ns);
		});
	}
	// pccard-data set: at the end of the run, each
	// socket's data-register accesses by width, its cards' removed and
	// present together, on standard error.
	if (board_option("pccard-data") != nullptr) {
		m.at_end.push_back([ob] {
			for (unsigned s = 0; s < 2; s++) {
				const OptionBoard::Socket &so = ob->sockets[s];
				uint64_t n[5];
				for (unsigned w = 0; w < 5; w++)
					n[w] = so.data_accesses[w] + (so.card ? so.card->data_accesses[w] : 0);
				fprintf(stderr, "pccard%u data: %llu 2-byte, %llu 4-byte\n", s,
				    (unsigned long long)n[2], (unsigned long long)n[4]);
				// A present ATA card's data window: its last two runs.
				if (so.card && strcmp(so.card->kind(), "ata") == 0) {
					const AtaCard *a = static_cast<const AtaCard *>(so.card.get());
					fprintf(stderr, "pccard%u window: last runs %u %u, longest %u, "
					    "%llu breaks\n", s, a->window_runs[0], a->window_runs[1],
					    a->window_run_max, (unsigned long long)a->window_breaks);
				}
			}
		});
	}
	// What a socket saw: power-ups (0/1), resets (2/3), the last
	// power-up's virtual time in ms (4/5), the card's configuration
	// option register (6/7).
	m.test_hooks["g42xxeb_pccard"] = [ob](int64_t what) -> int64_t {
		const OptionBoard::Socket &so = ob->sockets[what & 1];
		switch (what >> 1) {
		case 0: return (int64_t)so.power_ups;
		case 1: return (int64_t)so.resets;
		case 2: return (int64_t)(so.power_up_at / 1000000);
		case 3: return so.card ? so.card->ccr(0) : -1;
		default: return -1;
		}
	};
}

G42xxebState *g_state;

uint32_t
image_length()
{
	return std::min<uint32_t>((uint32_t)(edata - __executable_start), G42XXEB_IMAGE_MAX);
}

// Whether SDRAM at the link address holds the image's text (its data
// have changed since in the running program).
bool
image_in_sdram()
{
	const uint32_t len = (uint32_t)(etext - __executable_start);
	Machine &m = *Machine::current();
	return m.ram.contains(G42XXEB_IMAGE_PA, len) &&
	    memcmp(m.ram.host(G42XXEB_IMAGE_PA), __executable_start, len) == 0;
}

// The loader's table: SDRAM and the FPGA window one to one, 1 MiB
// sections, privileged read/write, uncached, domain 0.
void
loader_table(Machine &m)
{
	hw_phys_zero(G42XXEB_LOADER_L1, 0x4000);
	auto section = [](uint32_t pa) {
		const uint32_t desc = (pa & 0xFFF00000u) | 0x402;
		hw_phys_write(G42XXEB_LOADER_L1 + (pa >> 20) * 4, &desc, 4);
	};
	for (uint32_t off = 0; off < m.board.ram_size; off += 0x100000)
		section(G42XXEB_RAM_BASE + off);
	section(G42XXEB_FPGA_BASE);
	m.cpu.ttb = G42XXEB_LOADER_L1;
}

} // namespace

BoardDesc
board_g42xxeb()
{
	BoardDesc b;
	b.name = "TWINTAIL";
	b.ram_base = G42XXEB_RAM_BASE;
	b.ram_size = 64u << 20;
	// The kernel lays out a fixed 64 MiB.
	b.ram_min = 64u << 20;
	b.ram_decode = 64u << 20;
	b.cpu_hz = 398131200;
	b.load_pa = G42XXEB_IMAGE_PA;
	b.attach_devices = [](Machine &m) {
		arm::core_install(m, arm::xscale_config(0x69052904));	// PXA250 B2
		auto soc = std::make_unique<pxa2x0::Soc>(m, Uart16550::Backend::Console);
		pxa2x0::Soc *s = soc.get();
		s->attach();
		m.devices.push_back(std::move(soc));

		auto st = std::make_unique<G42xxebState>();
		G42xxebState *state = st.get();
		m.devices.push_back(std::move(st));
		g_state = state;
		state->soc = s;
		// Pin 0 idles high: the FPGA pulls it low while a source requests.
		s->gpio.set_input(0, true);
		state->fpga = m.add_device<G42xxebFpga>(G42XXEB_FPGA_BASE, G42XXEB_FPGA_SIZE,
		    [s](bool level) { s->gpio.set_input(0, level); });
		state->flash = m.add_device<G42xxebFlash>(G42XXEB_FLASH_BASE, G42XXEB_FLASH_SIZE);
		attach_option_board(m, state);

		// The on-board Ethernet on board source 5; its cable is the TAP.
		Ne2000 *ne = m.add_device<Ne2000>(G42XXEB_NE_BASE, Ne2000::WINDOW, m.board.mac);
		state->ne = ne;
		G42xxebFpga *fpga = state->fpga;
		ne->irq = [fpga](bool level) { fpga->set_source(G42XXEB_NE_SOURCE, level); };
		// "corrupt:N" or "overflow:N": the N-th frame the card takes.
		if (const char *f = board_option("ne-fault")) {
			const std::string spec = f;
			const size_t colon = spec.find(':');
			const uint64_t n = colon == std::string::npos ? 0 :
			    strtoull(spec.c_str() + colon + 1, nullptr, 0);
			if (spec.compare(0, colon, "corrupt") == 0)
				ne->corrupt_at = n;
			else if (spec.compare(0, colon, "overflow") == 0)
				ne->overflow_at = n;
			else
				m.fatal("ne-fault: %s", f);
		}
		// Every group-addressed frame's verdict, one line each, for the
		// multicast test.
		if (const char *f = board_option("ne-mcast-log")) {
			FILE *log = fopen(f, "w");
			if (log == nullptr)
				m.fatal("ne-mcast-log: cannot open %s", f);
			ne->multicast = [log](const uint8_t *d, bool taken) {
				fprintf(log, "%s %02x:%02x:%02x:%02x:%02x:%02x\n",
				    taken ? "taken" : "filtered", d[0], d[1], d[2], d[3], d[4], d[5]);
				fflush(log);
			};
		}
		tap_attach(m, [ne, &m](const uint8_t *p, size_t n) { ne->arrive(m.clock, p, n); },
		    &ne->tx);
		m.test_hooks["g42xxeb_report"] = [ne, state, s](int64_t) -> int64_t {
			fprintf(stderr, "ne: sent %llu received %llu dropped %llu overflows %llu "
			    "filtered %llu cr %02x isr %02x imr %02x bnry %02x curr %02x wire %zu; "
			    "fpga status %04x mask %04x req %04x; icmr %08x asserted %08x\n",
			    (unsigned long long)ne->sent, (unsigned long long)ne->received,
			    (unsigned long long)ne->dropped, (unsigned long long)ne->overflows,
			    (unsigned long long)ne->filtered, ne->cr, ne->isr, ne->imr, ne->bnry,
			    ne->curr, ne->queued(), state->fpga->status, state->fpga->mask,
			    state->fpga->requesting, s->icu.icmr, s->icu.asserted);
			return 0;
		};
		// The card's frames: sent (0), received (1), dropped (2),
		// overflows (3), filtered (4).
		m.test_hooks["g42xxeb_ne"] = [ne](int64_t what) -> int64_t {
			const uint64_t v[] = {ne->sent, ne->received, ne->dropped, ne->overflows,
			    ne->filtered};
			return what >= 0 && what < 5 ? (int64_t)v[what] : -1;
		};
		// The LCD controller and its 240 x 320 panel.
		pxa2x0::PxaLcd *lcd = m.add_device<pxa2x0::PxaLcd>(pxa2x0::LCD_BASE,
		    pxa2x0::LCD_SIZE, m, [s](bool level) { s->set_source(pxa2x0::IRQ_LCD, level); });
		m.test_hooks["pxa_lcd"] = [lcd](int64_t w) -> int64_t { return lcd->hook(w); };
		// lcd-dump: the panel's frame, raw, after each write to
		// the progress display while the controller scans (the LCD's
		// video switch writes it), and as a picture beside it (.ppm).
		if (const char *path = board_option("lcd-dump")) {
			std::string file = path;
			state->lcd_dump = [lcd, file, &m] {
				if (!lcd->running)
					return;
				if (!lcd->dump(file, false, pxa2x0::PANEL_WIDTH, pxa2x0::PANEL_HEIGHT) ||
				    !lcd->dump(file + ".ppm", true, pxa2x0::PANEL_WIDTH,
				    pxa2x0::PANEL_HEIGHT))
					m.fatal("cannot write %s", file.c_str());
			};
		}
		// keys ("KEYS:MS", KEYS as bit 4 x column + row):
		// held from 50 ms of virtual time after the key matrix is first
		// armed (every column driven) for MS milliseconds.
		if (const char *k = board_option("keys")) {
			char *end;
			const uint32_t keys = (uint32_t)strtoul(k, &end, 0);
			const uint64_t ms = *end == ':' ? strtoull(end + 1, nullptr, 0) : 200;
			auto armed = std::make_shared<bool>(false);
			G42xxebFpga *f = state->fpga;
			f->on_keymatrix_write = [f, keys, ms, armed, &m](uint16_t v) {
				if (*armed || v != 0)
					return;
				*armed = true;
				m.clock.schedule_in(50 * 1000000ull, [f, keys] { f->set_keys(keys); });
				m.clock.schedule_in((50 + ms) * 1000000ull, [f] { f->set_keys(0); });
			};
		}
		// The MMC host; the first --disk is the card in its slot, an SD
		// card unless sd names another kind (sd, sdhc,
		// mmc).
		state->mmc = m.add_device<pxa2x0::PxaMmc>(pxa2x0::MMC_BASE, pxa2x0::MMC_SIZE,
		    [s](bool level) { s->set_source(pxa2x0::IRQ_MMC, level); },
		    [s](unsigned line, bool level) { s->dmac.set_request(line, level); });
		// sd-trace=1: each data command on stderr, with
		// how its data move.
		if (const char *t = board_option("sd-trace"); t && strcmp(t, "1") == 0)
			state->mmc->on_data = [](unsigned op, bool dma, uint64_t bytes) {
				fprintf(stderr, "pxamci: data cmd %u %s %llu\n", op, dma ? "dma" : "pio",
				    (unsigned long long)bytes);
			};
		if (!m.board.disks.empty()) {
			SdmmcCard::Kind kind = SdmmcCard::Kind::SD;
			if (const char *k = board_option("sd")) {
				const std::string ks = k;
				if (ks == "sdhc")
					kind = SdmmcCard::Kind::SDHC;
				else if (ks == "mmc")
					kind = SdmmcCard::Kind::MMC;
				else if (ks != "sd")
					m.fatal("sd: %s", k);
			}
			auto card = std::make_unique<SdmmcCard>(kind);
			std::string err;
			if (!card->open(m.board.disks[0], &err))
				m.refuse(Machine::kHostIo, "--disk %s", err.c_str());
			state->mmc->card = std::move(card);
			state->fpga->sd_present = true;
		} else if (const char *k = board_option("sd"); k && strcmp(k, "sdio") == 0) {
			// No image: the SDIO test card in the slot.
			pxa2x0::PxaMmc *mmc = state->mmc;
			mmc->card = std::make_unique<SdmmcCard>(SdmmcCard::Kind::SD);
			mmc->card->io = sdio_test_card();
			mmc->card->io->on_line = [mmc] { mmc->card_line(); };
			state->fpga->sd_present = true;
		}
		// "SECTOR:MS": the card is pulled once it has read SECTOR, and
		// put back MS milliseconds of virtual time later.
		if (const char *pull = board_option("sd-pull"); pull && state->mmc->card) {
			char *end;
			const uint64_t sector = strtoull(pull, &end, 0);
			const uint64_t ms = *end == ':' ? strtoull(end + 1, nullptr, 0) : 0;
			state->mmc->card->on_read = [state, sector, ms, &m](uint64_t s) {
				if (s != sector || state->pull_armed == false)
					return;
				state->pull_armed = false;
				// Not from inside the card's own read.
				m.clock.schedule_in(1000, [state] { sd_slot(state, false); });
				if (ms != 0)
					m.clock.schedule_in(ms * 1000000, [state] { sd_slot(state, true); });
			};
		}
		if (const char *wp = board_option("sd-wp"))
			state->fpga->sd_wp = strcmp(wp, "1") == 0;
		// The slot by hand: 1 inserts the card, 0 pulls it; 2 | on sets
		// the write-protect switch, 4 | on makes the card stay busy after
		// writes; 8 | n: the card's commands so far (n 0), blocks read
		// (1), written (2), the host's partial-buffer writes (3), its
		// receive FIFO fills (4).
		m.test_hooks["g42xxeb_sd"] = [state](int64_t a) -> int64_t {
			SdmmcCard *c = state->mmc->card ? state->mmc->card.get() : state->pulled.get();
			switch (a & ~1) {
			case 0: sd_slot(state, a & 1); return 0;
			case 2: state->fpga->sd_wp = a & 1; return 0;
			case 4:
				if (c)
					c->stuck = a & 1;
				return 0;
			}
			if ((a & ~7) == 8) {
				const int64_t v[] = {c ? (int64_t)c->log.size() : -1,
				    c ? (int64_t)c->blocks_read : -1, c ? (int64_t)c->blocks_written : -1,
				    state->mmc->prtbuf_writes, (int64_t)state->mmc->rx_fills};
				return (a & 7) < 5 ? v[a & 7] : -1;
			}
			return -1;
		};
		if (const char *dip = board_option("dip"))
			state->fpga->dip = (uint16_t)strtoul(dip, nullptr, 0);
		// Each progress write as a line of the file the progress option
		// names; the first also says what the start code read from flash
		// and whether the image is at its link address.
		if (const char *path = board_option("progress")) {
			std::string file = path;
			state->fpga->on_progress = [state, file, &m](uint8_t v) {
				FILE *f = fopen(file.c_str(), "a");
				if (f == nullptr)
					m.fatal("cannot write %s", file.c_str());
				if (state->fpga->progress.size() == 1)
					fprintf(f, "flash_reads %llu image_in_sdram %d\n",
					    (unsigned long long)state->flash->reads, image_in_sdram() ? 1 : 0);
				fprintf(f, "%u\n", v);
				fclose(f);
			};
		}

		if (state->lcd_dump) {
			auto before = state->fpga->on_progress;
			state->fpga->on_progress = [state, before](uint8_t v) {
				if (before)
					before(v);
				state->lcd_dump();
			};
		}

		// The progress writes: their count (-1), or the n-th.
		m.test_hooks["g42xxeb_progress"] = [state](int64_t n) -> int64_t {
			const std::vector<uint8_t> &p = state->fpga->progress;
			if (n < 0)
				return (int64_t)p.size();
			return (size_t)n < p.size() ? p[(size_t)n] : -1;
		};
		m.test_hooks["g42xxeb_dip"] = [state](int64_t v) -> int64_t {
			state->fpga->dip = (uint16_t)v;
			return 0;
		};
		// Board source n as a level: n | level << 8.
		m.test_hooks["g42xxeb_source"] = [state](int64_t a) -> int64_t {
			state->fpga->set_source((unsigned)(a & 0xFF), (a >> 8) & 1);
			return 0;
		};
		m.test_hooks["g42xxeb_keys"] = [state](int64_t keys) -> int64_t {
			return state->fpga->keys_hook(keys);
		};
		m.test_hooks["g42xxeb_fpga_mask"] = [state](int64_t) -> int64_t {
			return state->fpga->mask;
		};
		m.test_hooks["g42xxeb_fpga_status"] = [state](int64_t) -> int64_t {
			return state->fpga->status;
		};
		m.test_hooks["g42xxeb_fpga_reset"] = [state](int64_t) -> int64_t {
			return state->fpga->reset;
		};
		m.test_hooks["g42xxeb_fpga_type"] = [state](int64_t which) -> int64_t {
			return which == 0 ? state->fpga->type1 : state->fpga->type2;
		};
		m.test_hooks["g42xxeb_board_id"] = [state](int64_t id) -> int64_t {
			state->fpga->board_id = (uint16_t)id;
			return 0;
		};
		m.test_hooks["g42xxeb_cken"] = [s](int64_t) -> int64_t { return s->clkman.r[1]; };
		m.test_hooks["g42xxeb_oscc"] = [s](int64_t) -> int64_t { return s->clkman.r[2]; };
		m.test_hooks["g42xxeb_msc1"] = [s](int64_t) -> int64_t { return s->memctl.r[3]; };
		m.test_hooks["g42xxeb_flash_reads"] = [state](int64_t) -> int64_t {
			return (int64_t)state->flash->reads;
		};
		m.test_hooks["g42xxeb_image_in_sdram"] = [](int64_t) -> int64_t {
			return image_in_sdram();
		};
	};
	// The board's loader: the MMU off, its own table in the table-base
	// register, the image at the address chosen (SDRAM or flash); the
	// address the code runs at, which the start code reads from its
	// program counter, comes in the first register.
	b.load = [](Machine &m, uint32_t regs[4]) {
		const uint32_t pa = m.board.load_pa;
		const uint32_t len = image_length();
		if (pa >= G42XXEB_FLASH_BASE && pa - G42XXEB_FLASH_BASE + len <= G42XXEB_FLASH_SIZE) {
			std::vector<uint8_t> &f = g_state->flash->bytes;
			f.assign(pa - G42XXEB_FLASH_BASE, 0xFF);
			f.insert(f.end(), (const uint8_t *)__executable_start,
			    (const uint8_t *)__executable_start + len);
		} else {
			if (!m.ram.contains(pa, len))
				m.fatal("the image does not fit at 0x%08x", pa);
			hw_phys_write(pa, __executable_start, len);
		}
		loader_table(m);
		regs[0] = pa;
		regs[1] = regs[2] = regs[3] = 0;
	};
	return b;
}

namespace {

std::vector<BoardOption>
twintail_options()
{
	std::vector<BoardOption> o = {
		{"option-board", "0", "", "0: no option board (and no PC Card sockets)"},
		{"pccard", "SOCKET=CARD[,SOCKET=CARD]", "", "the cards in the sockets at power-on"},
		{"pccard-events", "MS:insert:SOCKET=CARD|MS:remove:SOCKET|MS:bounce:SOCKET=MS[;...]",
		    "", "cards in and out of the sockets, at virtual milliseconds"},
		{"pccard-log", "PATH", "", "the sockets' power and reset lines, a line each"},
		{"pccard-irq", "1", "", "how long each socket's card held its interrupt, at the end"},
		{"pccard-data", "1", "", "each socket's data-register accesses by width, at the end"},
		{"ne-fault", "corrupt:N|overflow:N", "", "a fault on the N-th frame the NE2000 takes"},
		{"ne-mcast-log", "PATH", "", "each group-addressed frame's verdict, a line each"},
		{"lcd-dump", "PATH", "", "the panel's frame after each progress write (.ppm beside)"},
		{"keys", "KEYS[:MS]", "", "keys held once the matrix is first armed, for MS ms"},
		{"sd", "sd|sdhc|mmc|sdio", "", "the kind of the --disk card; sdio: the SDIO test card"},
		{"sd-trace", "1", "", "each SD data command on standard error"},
		{"sd-pull", "SECTOR:MS", "", "the card pulled once it read SECTOR, back MS ms later"},
		{"sd-wp", "1", "", "the card's write-protect switch on"},
		{"dip", "N", "", "the DIP switches"},
		{"progress", "PATH", "", "each progress display write, a line each, to this file"},
	};
	for (const BoardOption &c : pccard_board_options())
		o.push_back(c);
	return o;
}

BoardRegistration g42xxeb_registration("TWINTAIL", board_g42xxeb, twintail_options());

} // namespace

} // namespace sim
