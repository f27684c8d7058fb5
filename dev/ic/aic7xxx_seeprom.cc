// The aic7xxx host-adapter configuration: the SEEPROM behind the chip's
// SEEPROM register (or the BIOS's copy in SCB 2) turned into the scratch
// settings the initialisation takes, and the bus termination set from it
// and from what the board senses on its connectors.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/reboot.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/ic/smc93cx6var.h"

namespace {

bool
verbose(void)
{
	return (boothowto & AB_VERBOSE) != 0;
}

} // namespace

// Adds words 0 to 30 modulo 65536 and compares the total with word 31. A zero total is refused, so
// an all-zero image fails; an all-ones image fails too, as its sum is 0xffe1 and not 0xffff.
int
ahc_verify_cksum(const uint16_t *w)
{
	uint16_t sum = 0;
	for (int i = 0; i < SEEP_CHECKSUM; i++)
		sum = (uint16_t)(sum + w[i]);
	return sum != 0 && sum == w[SEEP_CHECKSUM];
}

// Returns 1 once the chip grants the SEEPROM port, polling for about a second at most. On a
// time-out the request is withdrawn and 0 returned, so only a 1 obliges the caller to release.
int
ahc_acquire_seeprom(struct ahc_softc *ahc, struct serial_eeprom_desc *sd)
{
	if ((ahc->features & AHC_SPIOCAP) && !(ahc_inb(ahc, SEECTL_2840) & 0x08))
		return 0;
	bus_space_write_1(sd->tag, sd->handle, sd->control_reg, SEEMS);
	for (int wait = 999; wait > 0; wait--) {
		if (bus_space_read_1(sd->tag, sd->handle, sd->control_reg) & SEERDY)
			return 1;
		delay(1000);
	}
	bus_space_write_1(sd->tag, sd->handle, sd->control_reg, 0);
	return 0;
}

void
ahc_release_seeprom(struct serial_eeprom_desc *sd)
{
	bus_space_write_1(sd->tag, sd->handle, sd->control_reg, 0);
}

// Puts board data out in four steps: select, data, strobe, deselect. The INTSTAT reads push each
// posted write out, so the steps arrive in order. For value 0x40 an Ultra2 chip gets 0x00, 0x40,
// 0x41, 0x00; one that is neither Ultra2 nor a 7895 gets 0x18, 0x58, 0x48, 0x40.
void
write_brdctl(struct ahc_softc *ahc, uint8_t value)
{
	const u_int chip = ahc->chip & AHC_CHIPID_MASK;
	uint8_t v;
	if (chip == AHC_AIC7895) {
		v = 0x10;
		if (ahc->channel == 'B')
			v |= 0x08;
	} else if (ahc->features & AHC_ULTRA2) {
		v = 0;
	} else {
		v = 0x18;
	}
	ahc_outb(ahc, BRDCTL, v);
	(void)ahc_inb(ahc, INTSTAT);
	v |= value;
	ahc_outb(ahc, BRDCTL, v);
	(void)ahc_inb(ahc, INTSTAT);
	if (ahc->features & AHC_ULTRA2)
		v |= 0x01;	// strobe
	else
		v &= ~0x10;
	ahc_outb(ahc, BRDCTL, v);
	(void)ahc_inb(ahc, INTSTAT);
	if (ahc->features & AHC_ULTRA2)
		v = 0;
	else
		v &= ~0x08;
	ahc_outb(ahc, BRDCTL, v);
}

uint8_t
read_brdctl(struct ahc_softc *ahc)
{
	const u_int chip = ahc->chip & AHC_CHIPID_MASK;
	uint8_t sel;
	if (chip == AHC_AIC7895) {
		sel = 0x04;
		if (ahc->channel == 'B')
			sel |= 0x08;
	} else if (ahc->features & AHC_ULTRA2) {
		sel = 0x02;
	} else {
		sel = 0x0c;
	}
	ahc_outb(ahc, BRDCTL, sel);
	(void)ahc_inb(ahc, INTSTAT);
	const uint8_t v = ahc_inb(ahc, BRDCTL);
	ahc_outb(ahc, BRDCTL, 0);
	return v;
}

namespace {

// Whatever is chosen through STPWEN goes both to the chip and back to the caller in *sxfrctl1; the
// other terminators are bits of brddat, sent to the board.
void
ahc_configure_termination(struct ahc_softc *ahc, struct serial_eeprom_desc *sd,
    u_int adapter_control, u_int *sxfrctl1)
{
	const char *name = ahc->name;
	const bool ultra2 = ahc->features & AHC_ULTRA2;
	const bool wide = ahc->features & AHC_WIDE;
	uint8_t brddat = 0;

	(void)ahc_acquire_seeprom(ahc, sd);
	*sxfrctl1 &= ~STPWEN;
	ahc_outb(ahc, SEECTL, SEEMS | SEECS);

	// Manual settings finish here only on chips without AHC_NEW_TERMCTL. The others have separate
	// automatic bits for SE and LVD, so one half may still need sensing.
	if (!(adapter_control & CFAUTOTERM) && !(ahc->features & AHC_NEW_TERMCTL)) {
		if (adapter_control & CFSTERM) {
			*sxfrctl1 |= STPWEN;
			if (verbose())
				printf("%s: %sLow byte termination Enabled\n", name,
				    ultra2 ? "Primary " : "");
		}
		if ((adapter_control & CFWSTERM) && wide) {
			brddat |= 0x40;
			if (verbose())
				printf("%s: %sHigh byte termination Enabled\n", name,
				    ultra2 ? "Secondary " : "");
		}
		ahc_outb(ahc, SXFRCTL1, (uint8_t)*sxfrctl1);
		if (wide)
			write_brdctl(ahc, brddat);
		ahc_outb(ahc, SEECTL, SEEMS);
		ahc_release_seeprom(sd);
		return;
	}

	bool int50 = false, int68 = false, ext = false, eeprom = false;
	bool se_low = false, se_high = false, prim_low = false, prim_high = false;
	if (ahc->features & AHC_NEW_TERMCTL) {
		const uint8_t b = read_brdctl(ahc);
		eeprom = b & 0x80;
		if (adapter_control & CFSEAUTOTERM) {
			se_low = b & 0x20;
			se_high = b & 0x40;
		} else {
			if (verbose())
				printf("%s: Manual SE Termination\n", name);
			se_low = adapter_control & CFSELOWTERM;
			se_high = adapter_control & CFSEHIGHTERM;
		}
		if (adapter_control & CFAUTOTERM) {
			prim_low = b & 0x08;
			prim_high = b & 0x10;
		} else {
			if (verbose())
				printf("%s: Manual LVD Termination\n", name);
			prim_low = adapter_control & CFSTERM;
			prim_high = adapter_control & CFWSTERM;
		}
		// Fixed values that neutralise the cable tests below: on a wide adapter two connectors
		// count as used, so only se_low and se_high decide there.
		int50 = false;
		int68 = true;
		ext = true;
	} else if (ahc->features & AHC_SPIOCAP) {
		const uint8_t spiocap = ahc_inb(ahc, SEECTL_2840);
		ahc_outb(ahc, SEECTL_2840, (uint8_t)((spiocap & 0xdf) | 0x10));
		ahc_outb(ahc, BRDCTL, 0x0c);
		ahc_outb(ahc, BRDCTL, 0);
		const uint8_t b = ahc_inb(ahc, BRDCTL);
		// The cable lines read 0 when a cable is plugged in, hence the negation; the BIOS eeprom
		// bit is not inverted.
		int50 = !(b & 0x20);
		ext = !(b & 0x40);
		eeprom = ahc_inb(ahc, SEECTL_2840) & 0x04;
		int68 = false;
	} else {
		write_brdctl(ahc, 0);
		uint8_t b = read_brdctl(ahc);
		int50 = !(b & 0x40);
		int68 = !(b & 0x80);
		// Writing 0x20 switches what the same two bits report: 0x40 changes from the internal
		// 50-pin cable to the external one, and 0x80 from the internal 68-pin cable to the BIOS
		// eeprom.
		write_brdctl(ahc, 0x20);
		b = read_brdctl(ahc);
		ext = !(b & 0x40);
		eeprom = b & 0x80;
	}
	if (!wide)
		int68 = false;
	if (verbose()) {
		if (!ultra2) {
			printf("%s: internal 50 cable %s present", name, int50 ? "is" : "not");
			if (wide)
				printf(", internal 68 cable %s present", int68 ? "is" : "not");
			printf("\n%s: external cable %s present\n", name, ext ? "is" : "not");
		}
		printf("%s: BIOS eeprom %s present\n", name, eeprom ? "is" : "not");
	}
	const bool speedflex = ahc->flags & AHC_INT50_SPEEDFLEX;
	if (!ultra2 && (int50 && !speedflex) && int68 && ext) {
		printf("%s: Illegal cable configuration!!. Only two connectors on the adapter "
		       "may be used at a time!\n", name);
		// With all three cleared the count below is 0, so both bytes end up terminated.
		int50 = int68 = ext = false;
	}
	if (wide && (!ext || !int68 || se_high)) {
		brddat |= 0x40;
		if (verbose()) {
			if (speedflex)
				printf("%s: 68 pin termination Enabled\n", name);
			else
				printf("%s: %sHigh byte termination Enabled\n", name,
				    se_high ? "Secondary " : "");
		}
	}
	// Two connectors in use mean the bus runs through the adapter, which is then not at its end.
	// Internal 50-pin plus external cables give 2 and leave the low byte open, while the missing
	// 68-pin cable has already terminated the high byte, which a 50-pin cable does not carry.
	const int in_use = (int50 && !speedflex) + int68 + ext;
	if (in_use <= 1 || se_low) {
		if (ultra2)
			brddat |= 0x20;
		else
			*sxfrctl1 |= STPWEN;
		if (verbose()) {
			if (speedflex)
				printf("%s: 50 pin termination Enabled\n", name);
			else
				printf("%s: %sLow byte termination Enabled\n", name,
				    se_low ? "Secondary " : "");
		}
	}
	if (prim_low) {
		*sxfrctl1 |= STPWEN;
		if (verbose())
			printf("%s: Primary Low Byte termination Enabled\n", name);
	}
	// The low byte is terminated before the board data changes.
	ahc_outb(ahc, SXFRCTL1, (uint8_t)*sxfrctl1);
	if (prim_high) {
		brddat |= 0x10;
		if (verbose())
			printf("%s: Primary High Byte termination Enabled\n", name);
	}
	write_brdctl(ahc, brddat);
	ahc_outb(ahc, SEECTL, SEEMS);
	ahc_release_seeprom(sd);
}

} // namespace

// Tries the SEEPROM, then the copy in SCB 2, and otherwise sets AHC_USEDEFAULTS and leaves
// *sxfrctl1 alone. seep_config must be null or have room for SEEP_WORDS words, 64 bytes.
void
ahc_check_extport(struct ahc_softc *ahc, u_int *sxfrctl1)
{
	struct serial_eeprom_desc sd;
	memset(&sd, 0, sizeof(sd));
	sd.tag = ahc->tag;
	sd.handle = ahc->bsh;
	sd.reg_width = 1;
	sd.control_reg = sd.status_reg = sd.data_reg = SEECTL;
	sd.addr_bits = (ahc->flags & AHC_LARGE_SEEPROM) ? 8 : 6;
	sd.mode_bit = SEEMS;
	sd.ready_bit = SEERDY;
	sd.cs_bit = SEECS;
	sd.clock_bit = SEECK;
	sd.out_bit = SEEDO;
	sd.in_bit = SEEDI;

	uint16_t *w = (uint16_t *)ahc->seep_config;
	bool have = w != nullptr && ahc_acquire_seeprom(ahc, &sd);
	if (have) {
		if (verbose())
			printf("%s: Reading SEEPROM...", ahc->name);
		const bus_size_t start = (bus_size_t)(ahc->channel - 'A') * SEEP_WORDS;
		// Two passes at most: six address bits, then eight if the checksum fails. Channel B's
		// block, words 32 to 63, is still within reach of six bits.
		for (;;) {
			read_seeprom(&sd, w, start, SEEP_WORDS);
			have = ahc_verify_cksum(w);
			if (have || sd.addr_bits == 8)
				break;
			sd.addr_bits = 8;	// a 93C56/66 after all
		}
		if (verbose())
			printf(have ? "done.\n" : "checksum error\n");
		ahc_release_seeprom(&sd);
	}
	if (!have && w != nullptr) {
		ahc_outb(ahc, SCBPTR, 2);
		if (ahc_inb(ahc, SCB_BASE) == 'A' && ahc_inb(ahc, SCB_BASE + 1) == 'D' &&
		    ahc_inb(ahc, SCB_BASE + 2) == 'P' && ahc_inb(ahc, SCB_BASE + 3) == 'T') {
			for (u_int k = 0; k < SEEP_WORDS; k++)
				w[k] = (uint16_t)(ahc_inb(ahc, 0x70 + 2 * k) |
				    ahc_inb(ahc, 0x71 + 2 * k) << 8);
			have = ahc_verify_cksum(w);
			if (have)
				ahc->flags |= AHC_SCB_CONFIG_USED;
			ahc_outb(ahc, CLRINT, CLRPARERR);
			ahc_outb(ahc, CLRINT, CLRBRKADRINT);
		}
	}
	if (!have) {
		ahc_outb(ahc, CLRINT, CLRPARERR);
		ahc_outb(ahc, CLRINT, CLRBRKADRINT);
		if (verbose())
			printf("%s: No SEEPROM available.\n", ahc->name);
		ahc->flags |= AHC_USEDEFAULTS;
		if (ahc->seep_config)
			free(ahc->seep_config, M_DEVBUF);
		// From here w points to freed memory, so nothing but the return may follow.
		ahc->seep_config = nullptr;
		return;
	}

	const u_int adapter_control = w[SEEP_ADAPTER_CONTROL];
	const u_int max_targ = w[SEEP_MAX_TARGETS] & 0xff;
	// One target with CFSYNCHISULTRA marks the whole image as the new format. This has to be
	// settled before the next loop, which takes the Ultra setting from the target's word or from
	// CFULTRAEN depending on it.
	if (adapter_control & CFULTRAEN)
		for (u_int i = 0; i < max_targ && i < 16; i++)
			if (w[i] & CFSYNCHISULTRA) {
				ahc->flags |= AHC_NEWEEPROM_FMT;
				break;
			}
	uint16_t discenable = 0, ultraenb = 0;
	for (u_int i = 0; i < max_targ && i < 16; i++) {
		const uint16_t mask = (uint16_t)(1u << i);
		uint16_t flags = w[i];
		if (flags & CFDISC)
			discenable |= mask;
		const bool ultra = (ahc->flags & AHC_NEWEEPROM_FMT) ? (flags & CFSYNCHISULTRA)
		    : (adapter_control & CFULTRAEN);
		if (ultra)
			ultraenb |= mask;
		// Code 4 with Ultra is stored as code 0 without it: new-format flags 0x4c become 0x48 and
		// the target's ultraenb bit is dropped.
		if ((flags & CFXFER) == 0x04 && (ultraenb & mask)) {
			flags &= ~CFXFER;
			ultraenb &= ~mask;
		}
		uint8_t rate;
		// Ultra2 chips keep the offset in a register of its own, older ones pack it below the
		// rate. Flags 0x2a without Ultra give rate 0x82 and offset 0x7f on the first, 0xaf on the
		// second.
		if (ahc->features & AHC_ULTRA2) {
			ahc_outb(ahc, TARG_OFFSET + i, (flags & CFSYNCH) ? 0x7f : 0);
			rate = (uint8_t)((flags & CFXFER) | ((ultraenb & mask) ? 0x08 : 0));
		} else {
			rate = (uint8_t)((flags & CFXFER) << 4 | ((flags & CFSYNCH) ? 0x0f : 0));
		}
		if (flags & CFWIDEB)
			rate |= 0x80;
		ahc_outb(ahc, BUSY_TARGETS + i, rate);
	}
	ahc->our_id = w[SEEP_BRTIME_ID] & 0x0f;
	uint8_t scsi_conf = (uint8_t)(w[SEEP_BRTIME_ID] & 0x07);
	if (adapter_control & CFSPARITY)
		scsi_conf |= 0x20;
	if (adapter_control & CFRESETB)
		scsi_conf |= 0x40;
	ahc->flags |= (adapter_control & CFBOOTCHAN) >> 8;
	if (w[SEEP_BIOS_CONTROL] & CFEXTEND)
		ahc->flags |= AHC_EXTENDED_TRANS_A;
	if (w[SEEP_BIOS_CONTROL] & CFBIOSEN)
		ahc->flags |= AHC_BIOS_ENABLED;
	if ((ahc->features & AHC_ULTRA) && !(ahc->flags & AHC_NEWEEPROM_FMT) &&
	    !(adapter_control & CFULTRAEN))
		ultraenb = 0;
	// Only bit 0x02 of configuration register 0x40 changes; the rest is written back as read.
	if ((w[SEEP_SIGNATURE] == 0x250 || w[SEEP_SIGNATURE] == 0x300) && ahc->bd != nullptr) {
		struct pci_chipset_tag *pc = ahc->bd->pc;
		pcireg_t devconfig = pc->conf_read(pc->conf_cookie, ahc->bd->tag, 0x40);
		devconfig &= ~0x02u;
		if (w[SEEP_BIOS_CONTROL] & CFSTPWLEVEL)
			devconfig |= 0x02;
		pc->conf_write(pc->conf_cookie, ahc->bd->tag, 0x40, devconfig);
	}
	ahc_outb(ahc, SCSICONF, scsi_conf);
	// The scratch word marks the targets that may not disconnect, hence the inversion: discenable
	// 0x00ff is stored as low byte 0x00 and high byte 0xff.
	ahc_outb(ahc, DISC_DSB, (uint8_t)~discenable);
	ahc_outb(ahc, DISC_DSB + 1, (uint8_t)(~discenable >> 8));
	ahc_outb(ahc, ULTRA_ENB, (uint8_t)ultraenb);
	ahc_outb(ahc, ULTRA_ENB + 1, (uint8_t)(ultraenb >> 8));

	// No cable is sensed on this path and SXFRCTL1 is not written: the result is only in
	// *sxfrctl1, which the caller has to load.
	if ((ahc->features & AHC_SPIOCAP) && !(ahc_inb(ahc, SEECTL_2840) & 0x01)) {
		if (adapter_control & CFSTERM)
			*sxfrctl1 |= STPWEN;
		else
			*sxfrctl1 &= ~STPWEN;
		if (verbose())
			printf("%s: Low byte termination %sabled\n", ahc->name,
			    (*sxfrctl1 & STPWEN) ? "en" : "dis");
		return;
	}
	ahc_configure_termination(ahc, &sd, adapter_control, sxfrctl1);
}
