#include "dev/ic/siopvar_common.h"

#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"

namespace {

constexpr int kPllPolls = 1000;

uint8_t
rd(struct siop_common_adapter *sc, u_int reg)
{
	return bus_space_read_1(sc->reg_tag, sc->reg_handle, reg);
}

void
wr(struct siop_common_adapter *sc, u_int reg, uint8_t v)
{
	bus_space_write_1(sc->reg_tag, sc->reg_handle, reg, v);
}

} // namespace

void
siop_common_reset(struct siop_common_adapter *sc)
{
	const uint32_t f = sc->feature_flags;
	wr(sc, SIOP_ISTAT, 0x40);	// software reset
	delay(1000);
	wr(sc, SIOP_ISTAT, 0x00);
	// Full arbitration, parity checked, ATN on a parity error.
	wr(sc, SIOP_SCNTL0, 0xca);
	wr(sc, SIOP_SCNTL1, 0x00);
	wr(sc, SIOP_SCNTL3, (uint8_t)sc->clock_divisor);
	wr(sc, SIOP_SXFER, 0x00);
	wr(sc, SIOP_DIEN, 0xff);
	wr(sc, SIOP_SIEN0, 0x8f);
	wr(sc, SIOP_SIEN1, 0xfc);
	wr(sc, SIOP_STEST2, 0x00);
	wr(sc, SIOP_STEST3, 0x80);
	wr(sc, SIOP_STIME0, 0x0b);
	const int id = sc->chan.chn_own_id;
	wr(sc, SIOP_SCID, (uint8_t)((id & 0xbf) | 0x40));	// answer reselections
	wr(sc, SIOP_RESPID0, (uint8_t)(1u << id));
	wr(sc, SIOP_DCNTL, (f & SIOPF_PREFETCH) ? 0x21 : 0x01);
	if (f & SIOPF_AIP)
		wr(sc, SIOP_AIPCNTL1, 0x08);
	if (f & (SIOPF_DOUBLER | SIOPF_QUADRUPLER)) {
		const uint8_t stest3 = rd(sc, SIOP_STEST3);
		wr(sc, SIOP_STEST1, 0x08);
		if (f & SIOPF_QUADRUPLER) {
			// The PLL's lock, for 10 ms at most: a part that never locks
			// goes on unmultiplied rather than holding the reset.
			int i = 0;
			for (; i < kPllPolls && !(rd(sc, SIOP_STEST4) & 0x20); i++)
				delay(10);
			if (i == kPllPolls)
				aprint_error_dev(sc->dev, "clock quadrupler did not lock\n");
		} else {
			delay(100);
		}
		// The SCSI clock halted while the multiplied one is selected.
		wr(sc, SIOP_STEST3, (uint8_t)((stest3 & ~0x20) | 0x20));
		wr(sc, SIOP_STEST1, 0x0c);
		wr(sc, SIOP_STEST3, stest3);
	} else {
		wr(sc, SIOP_STEST1, 0x00);
	}
	if (f & SIOPF_PCICLK)
		wr(sc, SIOP_STEST1, rd(sc, SIOP_STEST1) | 0x80);
	if (f & SIOPF_BIGFIFO)
		wr(sc, SIOP_CTEST5, rd(sc, SIOP_CTEST5) | 0x20);
	if (f & SIOPF_LED0)
		wr(sc, SIOP_GPCNTL, rd(sc, SIOP_GPCNTL) & ~0x01);
	if (f & SIOPF_ULTRA3)
		wr(sc, SIOP_SCNTL4, 0x00);
	sc->bus_mode = rd(sc, SIOP_STEST4) & 0xc0;
	if (f & SIOPF_RAM)
		sc->ram_tag->bs_sr_4(sc->ram_tag->bs_cookie, sc->ram_handle, 0, 0,
		    (bus_size_t)sc->script_ram_bytes / 4);
	if (sc->chip_reset_hook != nullptr)
		sc->chip_reset_hook(sc);
}

void
siop_resetbus(struct siop_common_adapter *sc)
{
	const uint8_t scntl1 = rd(sc, SIOP_SCNTL1);
	wr(sc, SIOP_SCNTL1, scntl1 | 0x08);	// assert RST
	delay(100);
	wr(sc, SIOP_SCNTL1, scntl1);
}

int
siop_modechange(struct siop_common_adapter *sc)
{
	int round = 0;
	for (; round < 5; round++) {
		delay(100000);
		(void)rd(sc, SIOP_SIST0);
		if (!(rd(sc, SIOP_SIST1) & 0x10))	// the bus mode settled
			break;
	}
	if (round == 5) {
		printf("%s: timeout waiting for DIFFSENSE to stabilise\n", device_xname(sc->dev));
		return 0;
	}
	sc->bus_mode = rd(sc, SIOP_STEST4) & 0xc0;
	switch (sc->bus_mode) {
	case 0x80:
		printf("%s: switching to single-ended mode\n", device_xname(sc->dev));
		wr(sc, SIOP_STEST2, rd(sc, SIOP_STEST2) & ~0x20);
		return 1;
	case 0xc0:
		printf("%s: switching to LVD mode\n", device_xname(sc->dev));
		wr(sc, SIOP_STEST2, rd(sc, SIOP_STEST2) & ~0x20);
		return 1;
	case 0x40:
		printf("%s: switching to differential mode\n", device_xname(sc->dev));
		wr(sc, SIOP_STEST2, rd(sc, SIOP_STEST2) | 0x20);
		return 1;
	default:
		aprint_error_dev(sc->dev, "invalid SCSI mode 0x%x\n", sc->bus_mode);
		return 0;
	}
}

void
siop_clearfifo(struct siop_common_adapter *sc)
{
	const uint8_t ctest3 = rd(sc, SIOP_CTEST3);
	wr(sc, SIOP_CTEST3, ctest3 | 0x04);	// clear the DMA FIFO
	for (int i = 0; i <= 1000; i++) {
		if (!(rd(sc, SIOP_CTEST3) & 0x04))
			return;
		delay(1);
	}
	printf("clear fifo failed\n");
	wr(sc, SIOP_CTEST3, rd(sc, SIOP_CTEST3) & ~0x04);
}

int
siop_ioctl(struct scsipi_channel *chan, u_long cmd, void *, int, struct lwp *)
{
	if (cmd != 0x20005501)	// the bus's reset request
		return ENOTTY;
	struct siop_common_adapter *sc = (struct siop_common_adapter *)device_private(
	    chan->chn_hba->hba_dev);
	// The SCRIPTS aborted: the driver's handler answers with a bus reset.
	wr(sc, SIOP_ISTAT, 0x80);
	return 0;
}
