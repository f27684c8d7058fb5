// Resetting an Intel gigabit controller: the receive packet buffer share,
// the reset itself by chip family, the waits after it and the clean-up
// each family needs.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/syslog.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

// Returns the controller to a quiet, known state. wm_reset sets the packet buffer split, waits on
// PCIe parts for STATUS_GIO_M_ENA to drop, masks interrupts, stops both directions and then issues
// the reset by the path its chip family takes. After that come fixed delays or bounded polls, and
// a poll that runs out lets the sequence go on. Range tests rely on the numeric order of the
// WM_CHIP values, so a new chip's place in that order selects its waits. The softc copies sc_pba,
// sc_ctrl and sc_rctl are brought into line for the code that runs next.
enum : uint32_t {
	GCR_CMPL_TMOUT_MASK = 0x0000f000,
	GCR_CMPL_TMOUT_10MS = 0x00001000,
	GCR_CMPL_TMOUT_RESEND = 0x00010000,
	GCR_CAP_VER2 = 0x00040000,
	PCIE_DCSR2 = 0x28,
	PCIE_DCSR2_16MS = 0x5,
	EEMNGCTL_CFGDONE_0 = 1u << 18,
	IPCNFG_10BASE_TE = 0x2, IPCNFG_EEE_100M_AN = 0x4, IPCNFG_EEE_1G_AN = 0x8,
	EEER_TX_LPI_EN = 0x10000, EEER_RX_LPI_EN = 0x20000, EEER_LPI_FC = 0x40000,
	STATUS_DEV_RST = 0x00100000,
	CRC_OFFSET_VALUE = 0x65656565,
	SCTL_CTL_READY = 0x80000000u,
};

// One indirect write: reg is the CSR serving as the window, off the location behind it and data
// the byte to store. wm_reset plays the rows in table order.
struct startup_step {
	uint32_t reg, off, data;
};

// The 82575 family's start-up without an NVM.
const startup_step i82575_startup[] = {
	{WMREG_SCTL, 0x00, 0x0c}, {WMREG_SCTL, 0x01, 0x78}, {WMREG_SCTL, 0x1b, 0x23},
	{WMREG_SCTL, 0x23, 0x15}, {WMREG_CCMCTL, 0x14, 0x00}, {WMREG_CCMCTL, 0x10, 0x00},
	{WMREG_GIOCTL, 0x00, 0xec}, {WMREG_GIOCTL, 0x61, 0xdf}, {WMREG_GIOCTL, 0x34, 0x05},
	{WMREG_GIOCTL, 0x2f, 0x81}, {WMREG_SCCTL, 0x02, 0x47}, {WMREG_SCCTL, 0x14, 0x00},
	{WMREG_SCCTL, 0x10, 0x00},
};

void
wm_82575_write_8bit_ctlr_reg(struct wm_softc *sc, uint32_t reg, uint32_t off, uint32_t data)
{
	// Offset and data share one word, so data must stay below 0x100 or it would spill into the
	// offset: off 0x1b with data 0x23 is written as 0x1b23.
	CSR_WRITE(sc, reg, off << 8 | data);
	// Up to 640 polls of 5 us, about 3.2 ms. Running out only logs a warning, so the caller goes
	// on to its next row.
	for (int i = 0; i < 640; i++) {
		delay(5);
		if (CSR_READ(sc, reg) & SCTL_CTL_READY)
			return;
	}
	aprint_error("%s: WARNING: i82575 reg 0x%08x setup did not indicate ready\n",
	    device_xname(sc->sc_dev), reg);
}

// The receive share in KB. On the 82547 parts wm_reset gives the rest of 40 KB to the transmit
// FIFO, so an MTU above 8192 shrinks this from 30 to 22 and leaves more room for large outgoing
// frames. An MTU of exactly 8192 still takes the normal size.
uint32_t
pba_for(struct wm_softc *sc)
{
	const bool jumbo = sc->sc_ethercom.ec_if.if_mtu > 8192;
	switch (sc->sc_chip) {
	case WM_CHIP_82547:
	case WM_CHIP_82547_2:
		return jumbo ? 22 : 30;
	case WM_CHIP_82571:
	case WM_CHIP_82572:
	case WM_CHIP_82575:
	case WM_CHIP_I350:
	case WM_CHIP_80003:
		return 32;
	case WM_CHIP_82573:
		return 12;
	case WM_CHIP_82574:
	case WM_CHIP_82583:
		return 20;
	case WM_CHIP_82576:
		return 64;
	case WM_CHIP_82580:
	case WM_CHIP_82580ER:
		return 35;
	case WM_CHIP_ICH8:
		return 8;
	case WM_CHIP_ICH9:
	case WM_CHIP_ICH10:
		return 10;
	case WM_CHIP_PCH:
	case WM_CHIP_PCH2:
		return 26;
	default:
		return jumbo ? 40 : 48;
	}
}

void
wm_lan_init_done(struct wm_softc *sc)
{
	int i;
	// 1500 polls of 100 us bound the wait at about 150 ms.
	for (i = 0; i < 1500; i++) {
		if (CSR_READ(sc, WMREG_STATUS) & STATUS_LAN_INIT_DONE)
			break;
		delay(100);
	}
	if (i == 1500)
		log(LOG_ERR, "%s: %s: lan_init_done failed to complete\n",
		    device_xname(sc->sc_dev), "wm_lan_init_done");
	// Cleared after success and timeout alike, so that the next reset's poll can't be satisfied by
	// a stale bit.
	CSR_WRITE(sc, WMREG_STATUS, CSR_READ(sc, WMREG_STATUS) & ~STATUS_LAN_INIT_DONE);
}

} // namespace

void
wm_get_auto_rd_done(struct wm_softc *sc)
{
	// Chips outside this range return without waiting; inside it the poll lasts about 10 ms at
	// most.
	if (sc->sc_chip < WM_CHIP_82571 || sc->sc_chip > WM_CHIP_ICH9)
		return;
	for (int i = 0; i < 10; i++) {
		if (CSR_READ(sc, WMREG_EECD) & EECD_EE_AUTORD)
			return;
		delay(1000);
	}
	log(LOG_ERR, "%s: auto read from eeprom failed to complete\n", device_xname(sc->sc_dev));
}

// Waits for the configuration load that follows a reset. The 82542 needs no wait, chips with a
// done bit in EEMNGCTL are polled for up to about 100 ms, and the remaining known chips get a flat
// 10 ms.
void
wm_get_cfg_done(struct wm_softc *sc)
{
	uint32_t mask;
	switch (sc->sc_chip) {
	case WM_CHIP_82542_2_0:
	case WM_CHIP_82542_2_1:
		return;
	case WM_CHIP_82571:
		mask = EEMNGCTL_CFGDONE_0;
		break;
	case WM_CHIP_82572:
	case WM_CHIP_82575:
	case WM_CHIP_82576:
	case WM_CHIP_82580:
	case WM_CHIP_82580ER:
	case WM_CHIP_I350:
	case WM_CHIP_80003:
		// Each port has its own done bit: function 0 waits on bit 18, function 1 on bit 19.
		mask = EEMNGCTL_CFGDONE_0 << sc->sc_lan_function;
		break;
	case WM_CHIP_PCH:
	case WM_CHIP_PCH2:
		if (CSR_READ(sc, WMREG_STATUS) & STATUS_PHYRA)
			CSR_WRITE(sc, WMREG_STATUS, CSR_READ(sc, WMREG_STATUS) & ~STATUS_PHYRA);
		delay(10000);
		return;
	default:
		// Known chips without a case of their own land here; a value outside the known range
		// panics.
		if (sc->sc_chip > WM_CHIP_UNKNOWN && sc->sc_chip <= WM_CHIP_PCH2) {
			delay(10000);
			return;
		}
		panic("%s: %s: unknown type\n", device_xname(sc->sc_dev), "wm_get_cfg_done");
	}
	for (int i = 0; i < 100; i++) {
		if (CSR_READ(sc, WMREG_EEMNGCTL) & mask)
			return;
		delay(1000);
	}
}

// Leaves interrupts masked and RCTL_EN out of sc_rctl, so enabling the interface again is up to
// the caller.
void
wm_reset(struct wm_softc *sc)
{
	const int chip = sc->sc_chip;
	sc->sc_pba = pba_for(sc);
	CSR_WRITE(sc, WMREG_PBA, sc->sc_pba);
	if (chip == WM_CHIP_ICH8)
		CSR_WRITE(sc, WMREG_PBS, 16);
	if (chip == WM_CHIP_82547 || chip == WM_CHIP_82547_2) {
		sc->sc_fifo_head = 0;
		// The FIFO begins where the receive share ends. The base counts 8-byte units (128 per KB),
		// the size counts bytes: a share of 30 gives base 3840 and size 10240, a share of 22 gives
		// 2816 and 18432.
		sc->sc_fifo_base = (int)sc->sc_pba * 128;
		sc->sc_fifo_size = (40 - (int)sc->sc_pba) * 1024;
		sc->sc_fifo_stalled = 0;
	}

	if (wm_is_pcie(chip)) {
		sc->sc_ctrl |= CTRL_LRST;
		CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);
		// At most 800 polls of 100 us, about 80 ms; the reset proceeds either way.
		for (int i = 0; i < 800; i++) {
			if (!(CSR_READ(sc, WMREG_STATUS) & STATUS_GIO_M_ENA))
				break;
			delay(100);
		}
	}

	if (chip == WM_CHIP_82575 || chip == WM_CHIP_82576 || chip == WM_CHIP_I350) {
		uint32_t gcr = CSR_READ(sc, WMREG_GCR);
		// A nonzero field is a completion timeout already chosen and is kept. Otherwise
		// GCR_CAP_VER2 decides whether the value goes into PCIe configuration space or into GCR
		// itself.
		if ((gcr & GCR_CMPL_TMOUT_MASK) == 0) {
			if (gcr & GCR_CAP_VER2) {
				const int reg = sc->sc_bus_capoff + PCIE_DCSR2;
				pci_chipset_tag_t pc = sc->sc_pc;
				pc->conf_write(pc->conf_cookie, sc->sc_pcitag, reg,
				    pc->conf_read(pc->conf_cookie, sc->sc_pcitag, reg) | PCIE_DCSR2_16MS);
			} else
				gcr |= GCR_CMPL_TMOUT_10MS;
		}
		// Outside the test above, because the resend bit must go even when the timeout was already
		// set.
		CSR_WRITE(sc, WMREG_GCR, gcr & ~GCR_CMPL_TMOUT_RESEND);
	}

	CSR_WRITE(sc, WMREG_IMC, 0xffffffffu);
	CSR_WRITE(sc, WMREG_RCTL, 0);
	CSR_WRITE(sc, WMREG_TCTL, TCTL_PSP);
	// The softc copy must lose the enable bit too, or a later write of sc_rctl would restart the
	// receiver early.
	sc->sc_rctl &= ~RCTL_EN;
	delay(10000);

	if (chip == WM_CHIP_82573 || chip == WM_CHIP_82574 || chip == WM_CHIP_82583) {
		// Ownership is requested by setting the flag and confirmed by reading it back, with up to
		// ten tries 2 ms apart.
		for (int i = 0; i < 10; i++) {
			CSR_WRITE(sc, WMREG_EXTCNF_CTRL,
			    CSR_READ(sc, WMREG_EXTCNF_CTRL) | EXTCNF_CTRL_SWFLAG);
			if (CSR_READ(sc, WMREG_EXTCNF_CTRL) & EXTCNF_CTRL_SWFLAG)
				break;
			delay(2000);
		}
	}

	if (chip == WM_CHIP_82541 || chip == WM_CHIP_82547) {
		CSR_WRITE(sc, WMREG_CTRL, CSR_READ(sc, WMREG_CTRL) | CTRL_PHY_RESET);
		delay(5000);
	}

	switch (chip) {
	case WM_CHIP_82544:
	case WM_CHIP_82541:
	case WM_CHIP_82541_2:
	case WM_CHIP_82547:
	case WM_CHIP_82547_2:
		// These take the reset through the I/O window when there is one.
		if (sc->sc_flags & WM_FLAG_IOH_VALID) {
			// Offset 0 selects the register and offset 4 carries the data, so these two writes
			// can't be swapped.
			bus_space_write_4(sc->sc_iot, sc->sc_ioh, 0, WMREG_CTRL);
			bus_space_write_4(sc->sc_iot, sc->sc_ioh, 4, CTRL_RST);
		} else
			CSR_WRITE(sc, WMREG_CTRL, CTRL_RST);
		break;
	case WM_CHIP_82545_3:
	case WM_CHIP_82546_3:
		CSR_WRITE(sc, WMREG_CTRL_DUP, CTRL_RST);
		break;
	case WM_CHIP_80003: {
		const uint32_t reg = CSR_READ(sc, WMREG_CTRL) | CTRL_RST;
		const uint16_t mask = swfwphysem[sc->sc_lan_function & 3];
		// The reset is written whether or not the semaphore was obtained; held makes sure that
		// only a semaphore actually taken is released.
		const bool held = wm_get_swfw_semaphore(sc, mask) == 0;
		CSR_WRITE(sc, WMREG_CTRL, reg);
		if (held)
			wm_put_swfw_semaphore(sc, mask);
		break;
	}
	case WM_CHIP_ICH8:
	case WM_CHIP_ICH9:
	case WM_CHIP_ICH10:
	case WM_CHIP_PCH:
	case WM_CHIP_PCH2: {
		uint32_t reg = CSR_READ(sc, WMREG_CTRL) | CTRL_RST;
		// Zero means a PHY reset is permitted, so it is combined with the MAC reset and followed
		// by the configuration wait. Otherwise the MAC is reset alone and that wait is skipped.
		if (wm_check_reset_block(sc) == 0) {
			if (chip == WM_CHIP_PCH2 && (CSR_READ(sc, WMREG_FWSM) & FWSM_FW_VALID))
				CSR_WRITE(sc, WMREG_EXTCNF_CTRL,
				    CSR_READ(sc, WMREG_EXTCNF_CTRL) | EXTCNF_CTRL_GATE_PHY_CFG);
			reg |= CTRL_PHY_RESET;
			const bool held = wm_get_swfwhw_semaphore(sc) == 0;
			CSR_WRITE(sc, WMREG_CTRL, reg);
			// The semaphore stays held through these 20 ms, so whoever honours it keeps off the
			// chip while it resets.
			delay(20000);
			if (held)
				wm_put_swfwhw_semaphore(sc);
			wm_get_cfg_done(sc);
		} else {
			const bool held = wm_get_swfwhw_semaphore(sc) == 0;
			CSR_WRITE(sc, WMREG_CTRL, reg);
			delay(20000);
			if (held)
				wm_put_swfwhw_semaphore(sc);
		}
		break;
	}
	default:
		if (chip <= WM_CHIP_UNKNOWN || chip > WM_CHIP_PCH2)
			panic("%s: %s: unknown type\n", device_xname(sc->sc_dev), "wm_reset");
		CSR_WRITE(sc, WMREG_CTRL, CSR_READ(sc, WMREG_CTRL) | CTRL_RST);
		break;
	}

	// The branches run in ascending chip order and each assumes the earlier ones failed;
	// reordering them would change the waits.
	if (chip <= WM_CHIP_82544) {
		delay(10);
		CSR_WRITE(sc, WMREG_CTRL_EXT, CSR_READ(sc, WMREG_CTRL_EXT) | CTRL_EXT_EE_RST);
		delay(2000);
	} else if (chip <= WM_CHIP_82546_3)
		delay(5000);
	else if (chip <= WM_CHIP_82547_2)
		delay(20000);
	else if (chip <= WM_CHIP_82583) {
		if (sc->sc_flags & WM_FLAG_EEPROM_FLASH) {
			delay(10);
			CSR_WRITE(sc, WMREG_CTRL_EXT,
			    CSR_READ(sc, WMREG_CTRL_EXT) | CTRL_EXT_EE_RST);
		}
		wm_get_auto_rd_done(sc);
		if (chip >= WM_CHIP_82573)
			delay(25000);
	} else if (chip == WM_CHIP_ICH10 || chip == WM_CHIP_PCH || chip == WM_CHIP_PCH2)
		wm_lan_init_done(sc);
	else
		wm_get_auto_rd_done(sc);

	if (chip == WM_CHIP_82575 || chip == WM_CHIP_82576 || chip == WM_CHIP_I350 ||
	    chip == WM_CHIP_ICH8 || chip == WM_CHIP_ICH9) {
		// Tested after the waits above, once the EEPROM load has had its time. A missing EEPROM
		// sets the flag on all five chips, but the start-up table is for the 82575 family alone.
		if (!(CSR_READ(sc, WMREG_EECD) & EECD_EE_PRES)) {
			sc->sc_flags |= WM_FLAG_EEPROM_INVALID;
			if (wm_is_82575_family(chip) && chip != WM_CHIP_82580 &&
			    chip != WM_CHIP_82580ER)
				for (const startup_step &s : i82575_startup)
					wm_82575_write_8bit_ctlr_reg(sc, s.reg, s.off, s.data);
		}
	}

	if (chip == WM_CHIP_82580 || chip == WM_CHIP_82580ER || chip == WM_CHIP_I350)
		CSR_WRITE(sc, WMREG_STATUS, STATUS_DEV_RST);

	// The reset undid the earlier masking, so mask again; reading ICR then discards causes already
	// latched.
	CSR_WRITE(sc, WMREG_IMC, 0xffffffffu);
	(void)CSR_READ(sc, WMREG_ICR);
	// The reset changed CTRL, so the old copy, with the CTRL_LRST set above, must not be written
	// back.
	sc->sc_ctrl = CSR_READ(sc, WMREG_CTRL);

	// Both settings are written out explicitly, so the result follows WM_FLAG_EEE and not the
	// register's state after reset. The reads at the end push the writes out to the chip.
	if (chip == WM_CHIP_I350) {
		uint32_t ipcnfg = CSR_READ(sc, WMREG_IPCNFG);
		uint32_t eeer = CSR_READ(sc, WMREG_EEER);
		const uint32_t ip = IPCNFG_EEE_1G_AN | IPCNFG_EEE_100M_AN;
		const uint32_t ee = EEER_TX_LPI_EN | EEER_RX_LPI_EN | EEER_LPI_FC;
		if (sc->sc_flags & WM_FLAG_EEE) {
			ipcnfg |= ip;
			eeer |= ee;
		} else {
			ipcnfg &= ~ip;
			eeer &= ~ee;
		}
		CSR_WRITE(sc, WMREG_IPCNFG, ipcnfg);
		CSR_WRITE(sc, WMREG_EEER, eeer);
		(void)CSR_READ(sc, WMREG_IPCNFG);
		(void)CSR_READ(sc, WMREG_EEER);
	}

	if (chip == WM_CHIP_PCH) {
		(void)wm_gmii_hv_readreg(sc->sc_dev, 1, 800 << 5 | 1);
		CSR_WRITE(sc, WMREG_CRC_OFFSET, CRC_OFFSET_VALUE);
	}

	if (sc->sc_flags & WM_FLAG_NEWQUEUE)
		CSR_WRITE(sc, WMREG_WUC, 0);
}
