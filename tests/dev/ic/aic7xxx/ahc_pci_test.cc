// The PCI front end's identification and setup: which table entry an id
// pair finds, what each setup routine makes of the chip, the channel of
// multi-slot boards, the cache-line size with the retry erratum, where the
// hardware SCBs live and the PCI error handler.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/pci/ahc_pcivar.h"
#include "dev/pci/pcireg.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/runner/ktest.h"

namespace {

struct ahc_softc sc;
struct ahc_pci_busdata bd;

// A configuration space of one function.
pcireg_t cfg[64];
pcireg_t
t_conf_read(void *, pci_tag, int reg)
{
	return cfg[reg / 4];
}
void
t_conf_write(void *, pci_tag, int reg, pcireg_t v)
{
	cfg[reg / 4] = v;
}
struct pci_chipset_tag tpc;

constexpr pcireg_t
id(uint32_t vendor, uint32_t device)
{
	return device << 16 | vendor;
}

void
setup_sc(u_int dev, u_int func, u_int revision, bool ultra2 = true)
{
	ahc_env_softc(&sc, ultra2);
	memset(cfg, 0, sizeof(cfg));
	tpc.conf_read = t_conf_read;
	tpc.conf_write = t_conf_write;
	bd = {&tpc, 0, dev, func, 0x01000000u | revision};
	sc.bd = &bd;
	sc.chip = sc.features = sc.bugs = sc.flags = 0;
}

} // namespace

KTEST(ahc_pci, identification_table)
{
	struct Case {
		pcireg_t id, subid;
		u_int func;
		const char *name;	// null: not claimed
	} cases[] = {
		{id(0x9004, 0x5078), id(0x9004, 0x7850), 0, "Adaptec 2902/04/10/15/20/30C SCSI adapter"},
		{id(0x9004, 0x5078), id(0x9004, 0x1234), 0, "Adaptec aic7850 SCSI adapter"},
		{id(0x9004, 0x7178), 0, 0, "Adaptec 2940 SCSI adapter"},
		{id(0x9004, 0x7178), id(0x9004, 1), 0, nullptr},	// must be 0000/0000
		{id(0x9005, 0x0015), id(0x9005, 0x0001), 0, nullptr},	// entry 22
		{id(0x9005, 0x0085), 0, 0, nullptr},
		{id(0x9005, 0x0013), id(0x9005, 0x000f), 0,
		    "Adaptec aic7890/91 Ultra2 SCSI adapter (ARO)"},
		{id(0x9005, 0x001f), id(0x9005, 0x000f), 0, "Adaptec aic7890/91 Ultra2 SCSI adapter"},
		{id(0x9004, 0x7893), id(0x9004, 0x7893), 0, "Adaptec aic7895 Ultra SCSI adapter (ARO)"},
		{id(0x9005, 0x00c0), id(0x9005, 0xf620), 1, "Adaptec 3960D Ultra160 SCSI adapter"},
		{id(0x9005, 0x00cf), id(0x9005, 0x0020), 1, nullptr},	// second function off
		// Only bit 0x2000 of the subsystem device says the second is on.
		{id(0x9005, 0x00cf), id(0x9005, 0x0001), 1, nullptr},
		{id(0x9005, 0x00cf), id(0x9005, 0x2000), 1, "Adaptec aic7899 Ultra160 SCSI adapter"},
		{id(0x9005, 0x00cf), id(0x9005, 0x0020), 0, "Adaptec aic7899 Ultra160 SCSI adapter"},
		// Another vendor's subsystem: the function is claimed.
		{id(0x9005, 0x00cf), id(0x1234, 0x0020), 1, "Adaptec aic7899 Ultra160 SCSI adapter"},
		{id(0x1000, 0x000f), 0, 0, nullptr},
	};
	for (auto &c : cases) {
		const struct ahc_pci_identity *e = ahc_find_pci_device(c.id, c.subid, c.func);
		if (c.name == nullptr) {
			KT_EXPECT_EQ(e, nullptr);
			continue;
		}
		KT_ASSERT_NE(e, nullptr);
		KT_EXPECT_STREQ(e->name, c.name);
	}
}

KTEST(ahc_pci, setup_routines)
{
	struct Case {
		pcireg_t id, subid;
		u_int dev, func, rev;
		uint32_t chip, features, bugs, flags;
		char channel;
	} cases[] = {
		{id(0x9004, 0x5078), 0, 0, 0, 1, AHC_AIC7850, 0x30101, 0x35, 0, 'A'},
		{id(0x9004, 0x6075), 0, 0, 0, 0, AHC_AIC7860, 0xb0101, 0x25, 0, 'A'},
		{id(0x9004, 0x8178), 0, 0, 0, 1, AHC_AIC7880, 0x20001, 0x11, 0, 'A'},
		{id(0x9004, 0x8178), 0, 0, 0, 0, AHC_AIC7880, 0x20001, 0x25, 0, 'A'},
		{id(0x9004, 0x8778), 0, 0, 0, 1, AHC_AIC7880, 0x20001, 0x11, 0x20000, 'A'},
		{id(0x9005, 0x001f), 0, 0, 0, 0, AHC_AIC7890, 0x256f2, 0x6, 0x4000, 'A'},
		{id(0x9005, 0x001f), 0, 0, 0, 1, AHC_AIC7890, 0x256f2, 0, 0x4000, 'A'},
		{id(0x9005, 0x008f), 0, 0, 0, 0, AHC_AIC7892, 0x3def2, 0x40, 0x4000, 'A'},
		{id(0x9004, 0x7895), 0, 0, 1, 3, AHC_AIC7895, 0x36031, 0x35, 0x4000, 'B'},
		{id(0x9004, 0x7895), 0, 0, 0, 4, AHC_AIC7895C, 0x36231, 0x15, 0x4000, 'A'},
		{id(0x9005, 0x005f), 0, 0, 1, 0, AHC_AIC7896, 0x276f2, 0x8, 0x4000, 'B'},
		{id(0x9005, 0x0080), id(0x9005, 0x6220), 0, 1, 0, AHC_AIC7899, 0xbfef2, 0x40, 0x4000, 'B'},
		{id(0x9004, 0x7278), 0, 5, 0, 0, AHC_AIC7870, 0x20000, 0x25, 0, 'B'},
		{id(0x9004, 0x7378), 0, 12, 0, 0, AHC_AIC7870, 0x20000, 0x25, 0x20, 'C'},
		{id(0x9004, 0x7678), 0, 7, 0, 0, AHC_AIC7870, 0x20000, 0x25, 0x20, 'D'},
		{id(0x9004, 0x8378), 0, 8, 0, 1, AHC_AIC7880, 0x20001, 0x11, 0x20, 'B'},
		{id(0x9004, 0x7678), 0, 6, 0, 0, AHC_AIC7870, 0x20000, 0x25, 0x20, 'C'},
		// A multi-slot board in a slot of no channel: 'A'.
		{id(0x9004, 0x8278), 0, 9, 0, 1, AHC_AIC7880, 0x20001, 0x11, 0, 'A'},
	};
	for (auto &c : cases) {
		setup_sc(c.dev, c.func, c.rev);
		const struct ahc_pci_identity *e = ahc_find_pci_device(c.id, c.subid, c.func);
		KT_ASSERT_NE(e, nullptr);
		KT_EXPECT_EQ(e->setup(&sc), 0);
		KT_EXPECT_EQ(sc.chip, c.chip);
		KT_EXPECT_EQ(sc.features, c.features);
		KT_EXPECT_EQ(sc.bugs, c.bugs);
		KT_EXPECT_EQ(sc.flags, c.flags);
		KT_EXPECT_EQ(sc.channel, c.channel);
	}
	// The old aic7895 turns memory write and invalidate on.
	setup_sc(0, 0, 3);
	ahc_find_pci_device(id(0x9004, 0x7895), 0, 0)->setup(&sc);
	KT_EXPECT_EQ(cfg[PCI_COMMAND_STATUS_REG / 4] & 0x10, 0x10u);
}

KTEST(ahc_pci, cache_line_size_with_the_retry_erratum)
{
	struct Case {
		uint32_t bugs;
		pcireg_t reg;	// the cache-line register, in 32-bit words
		u_int size;
		pcireg_t after;
	} cases[] = {
		{AHC_PCI_2_1_RETRY_BUG, 1, 0, 0},
		{AHC_PCI_2_1_RETRY_BUG, 8, 32, 8},
		{0, 1, 4, 1},
		{0, 0, 0, 0},
	};
	for (auto &c : cases) {
		setup_sc(0, 0, 1);
		sc.bugs = c.bugs;
		cfg[PCI_BHLC_REG / 4] = 0x00004000 | c.reg;	// latency timer kept
		KT_EXPECT_EQ(ahc_pci_cachesize(&sc), c.size);
		KT_EXPECT_EQ(sc.pci_cachesize, c.size);
		KT_EXPECT_EQ(cfg[PCI_BHLC_REG / 4], 0x00004000 | c.after);
		// The download constants then see that size.
		uint8_t k[7];
		ahc_download_constants(sc.pci_cachesize, k);
		KT_EXPECT_EQ(k[2], (uint8_t)(c.size - 1));
	}
}

KTEST(ahc_pci, scb_ram_configuration)
{
	struct Case {
		bool ultra2;
		int enable, pcheck, fast, large;
		uint8_t dscommand0;	// bits 0x08 and 0x02
		pcireg_t devconfig;	// bits 0x10, 0x20, 0x80, 0x10000
		bool lscbs;
	} cases[] = {
		{true, 1, 0, 0, 1, 0x00, 0, true},
		{true, 0, 1, 0, 0, 0x0a, EXTSCBPEN, false},
		{false, 1, 1, 1, 1, 0, EXTSCBPEN, true},
		{false, 0, 0, 0, 0, 0, EXTSCBTIME | SCBRAMSEL | SCBSIZE32, false},
	};
	for (auto &c : cases) {
		setup_sc(0, 0, 1, c.ultra2);
		sc.features = c.ultra2 ? (uint32_t)AHC_ULTRA2 : 0u;
		ahc_outb(&sc, DSCOMMAND0, 0x0a);
		ahc_scbram_config(&sc, c.enable, c.pcheck, c.fast, c.large);
		if (c.ultra2)
			KT_EXPECT_EQ(ahc_inb(&sc, DSCOMMAND0) & 0x0a, c.dscommand0);
		KT_EXPECT_EQ(cfg[DEVCONFIG / 4] & (EXTSCBPEN | EXTSCBTIME | SCBRAMSEL | SCBSIZE32),
		    c.devconfig);
		KT_EXPECT_EQ((sc.flags & AHC_LSCBS_ENABLED) != 0, c.lscbs);
	}
}

KTEST(ahc_pci, pci_error_handler)
{
	setup_sc(0, 0, 1);
	sc.features = AHC_ULTRA2;
	// No PCI error: nothing done.
	KT_EXPECT_EQ(ahc_pci_intr(&sc), 0);
	cfg[PCI_COMMAND_STATUS_REG / 4] = 0x20000007;	// master abort
	ahc_pause(&sc);
	ahc_env_hook("ahc.error", 0x40);
	KT_EXPECT_EQ(ahc_pci_intr(&sc), 1);
	// Unpaused again with nothing pending.
	KT_EXPECT(!ahc_is_paused(&sc));
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
}

// Each PCI status bit the handler knows is said in its words and written
// back to clear it; none set is said too.
KTEST(ahc_pci, pci_error_bits_are_each_reported_and_cleared)
{
	static const struct {
		uint32_t status;
		const char *line;
	} cases[] = {
		{1u << 31, "Data Parity Error Detected during address or write data phase"},
		{1u << 30, "Signal System Error Detected"},
		{1u << 29, "Received a Master Abort"},
		{1u << 28, "Received a Target Abort"},
		{1u << 27, "Signaled a Target Abort"},
		{1u << 24, "Data Parity Error has been reported via PERR#"},
		{0, "Latched PCIERR interrupt with no status bits set"},
		{1u << 26, "Latched PCIERR interrupt with no status bits set"},
	};
	for (const auto &c : cases) {
		setup_sc(0, 0, 1);
		sc.features = AHC_ULTRA2;
		cfg[PCI_COMMAND_STATUS_REG / 4] = c.status | 7;
		ahc_pause(&sc);
		ahc_env_hook("ahc.error", 0x40);
		ahc_env_console_start();
		KT_EXPECT_EQ(ahc_pci_intr(&sc), 1);
		char want[128];
		snprintf(want, sizeof(want), "%s: %s\n", sc.name, c.line);
		KT_EXPECT(strstr(ahc_env_console(), want) != nullptr);
		// One line for the interrupt, one for the bits.
		int lines = 0;
		for (const char *p = ahc_env_console(); *p != '\0'; p++)
			lines += *p == '\n';
		KT_EXPECT_EQ(lines, 2);
		KT_EXPECT_EQ(cfg[PCI_COMMAND_STATUS_REG / 4], c.status | 7);
		KT_EXPECT(!ahc_is_paused(&sc));
	}
}

// The probe reads the subsystem id from the function's own space and
// claims what the table claims.
KTEST(ahc_pci, the_probe_reads_the_subsystem_id_of_the_function)
{
	static const struct {
		pcireg_t id, subid;
		u_int func;
		int want;
	} cases[] = {
		{id(0x9004, 0x7178), 0, 0, 1},
		{id(0x9004, 0x7178), id(0x9004, 1), 0, 0},
		{id(0x9005, 0x00cf), id(0x9005, 0x0020), 1, 0},
		{id(0x9005, 0x00cf), id(0x9005, 0x2020), 1, 1},
		{id(0x1000, 0x000f), 0, 0, 0},
	};
	for (const auto &c : cases) {
		setup_sc(0, c.func, 1);
		cfg[PCI_SUBSYS_ID_REG / 4] = c.subid;
		struct pci_attach_record pa;
		memset(&pa, 0, sizeof(pa));
		pa.pc = &tpc;
		pa.id = c.id;
		pa.function = c.func;
		KT_EXPECT_EQ(ahc_pci_probe(nullptr, nullptr, &pa), c.want);
	}
}
