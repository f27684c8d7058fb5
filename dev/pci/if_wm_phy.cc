// The Intel gigabit controllers' ways to their PHY: MDIO bit-banged on
// pins 2 and 3 (82543), the MDIC register, MDIC with page select and the
// firmware semaphore (80003 and ICH, BM, 82580), the PCH's paged access
// with its wake-up page, I2C through I2CCMD (SGMII), and the Kumeran
// registers between MAC and PHY.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/syslog.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

// Reads and writes PHY registers over the several paths the chips offer. The device_t entry points
// look up the softc here; most end in mdic_read or mdic_write, which run one MDIC transaction,
// while the 82543 clocks its frames by hand and SGMII uses I2CCMD. Paths shared with firmware take
// a semaphore, select a page if the register needs one, do the access and put the semaphore back,
// so that nobody changes the page in between. The Kumeran routines use a semaphore of their own. A
// read that can't get its semaphore returns 0.
struct wm_softc *
softc(device_t self)
{
	return (struct wm_softc *)device_private(self);
}

// Pin 2 carries the data and pin 3 the clock; MDI_DIR makes the data pin an output.
enum : uint32_t { MDI_IO = CTRL_SWDPIN(2), MDI_CLK = CTRL_SWDPIN(3), MDI_DIR = CTRL_SWDPIO(2) };

// The pins' values and directions are the low six of bits 20-25.
constexpr uint32_t PIN_FIELD = 0x3fu << 20;

// Sends the low nbits of data, highest first. The mask starts at bit nbits - 1 and the loop ends
// when it is shifted out to 0, so nbits must be from 1 to 32. Data changes while the clock is low
// and has 10 microseconds to settle before it rises.
void
i82543_mii_sendbits(struct wm_softc *sc, uint32_t data, int nbits)
{
	uint32_t v = (CSR_READ(sc, WMREG_CTRL) & ~PIN_FIELD) | MDI_DIR | CTRL_SWDPIO(3);
	for (uint32_t i = 1u << (nbits - 1); i != 0; i >>= 1) {
		if (data & i)
			v |= MDI_IO;
		else
			v &= ~MDI_IO;
		CSR_WRITE(sc, WMREG_CTRL, v);
		delay(10);
		CSR_WRITE(sc, WMREG_CTRL, v | MDI_CLK);
		delay(10);
		CSR_WRITE(sc, WMREG_CTRL, v);
		delay(10);
	}
}

void
i82543_clock(struct wm_softc *sc, uint32_t v)
{
	CSR_WRITE(sc, WMREG_CTRL, v | MDI_CLK);
	delay(10);
	CSR_WRITE(sc, WMREG_CTRL, v);
	delay(10);
}

uint32_t
i82543_mii_recvbits(struct wm_softc *sc)
{
	// Only the clock stays an output: the PHY drives the data pin.
	const uint32_t v = (CSR_READ(sc, WMREG_CTRL) & ~PIN_FIELD) | CTRL_SWDPIO(3);
	CSR_WRITE(sc, WMREG_CTRL, v);
	delay(10);
	// One clock for the turnaround, while the data line changes hands, comes before the 16 data
	// bits.
	i82543_clock(sc, v);
	uint32_t data = 0;
	for (int i = 0; i < 16; i++) {
		data <<= 1;
		CSR_WRITE(sc, WMREG_CTRL, v | MDI_CLK);
		delay(10);
		if (CSR_READ(sc, WMREG_CTRL) & MDI_IO)
			data |= 1;
		CSR_WRITE(sc, WMREG_CTRL, v);
		delay(10);
	}
	i82543_clock(sc, v);
	return data;
}

// One MDIC transaction; the value read, or -1 when it failed.
int
mdic_read(struct wm_softc *sc, int phy, int reg)
{
	// A timeout, the error bit and a value of 0xffff all return 0, so a caller can't tell them
	// from a register that holds 0. The wait is up to 1920 * 50 microseconds, 96 ms. No semaphore
	// is taken here; that is left to the callers.
	CSR_WRITE(sc, WMREG_MDIC, MDIC_OP_READ | (uint32_t)phy << MDIC_PHYADD_SHIFT |
	    (uint32_t)reg << MDIC_REGADD_SHIFT);
	uint32_t mdic = 0;
	for (int i = 0; i < 1920; i++) {
		mdic = CSR_READ(sc, WMREG_MDIC);
		if (mdic & MDIC_READY)
			break;
		delay(50);
	}
	if (!(mdic & MDIC_READY)) {
		log(LOG_WARNING, "%s: MDIC read timed out: phy %d reg %d\n",
		    device_xname(sc->sc_dev), phy, reg);
		return 0;
	}
	if (mdic & MDIC_E)
		return 0;
	const int v = (int)(mdic & MDIC_DATA_MASK);
	// Nobody answered: the line floats high.
	return v == 0xffff ? 0 : v;
}

// Failures show up in the log alone. The value is masked so that a wide one can't spill into the
// register and PHY fields.
void
mdic_write(struct wm_softc *sc, int phy, int reg, int val)
{
	CSR_WRITE(sc, WMREG_MDIC, MDIC_OP_WRITE | (uint32_t)phy << MDIC_PHYADD_SHIFT |
	    (uint32_t)reg << MDIC_REGADD_SHIFT | ((uint32_t)val & MDIC_DATA_MASK));
	uint32_t mdic = 0;
	for (int i = 0; i < 1920; i++) {
		mdic = CSR_READ(sc, WMREG_MDIC);
		if (mdic & MDIC_READY)
			break;
		delay(50);
	}
	if (!(mdic & MDIC_READY))
		log(LOG_WARNING, "%s: MDIC write timed out: phy %d reg %d\n",
		    device_xname(sc->sc_dev), phy, reg);
	else if (mdic & MDIC_E)
		log(LOG_WARNING, "%s: MDIC write error: phy %d reg %d\n",
		    device_xname(sc->sc_dev), phy, reg);
}

// The mask keeps the index between 0 and 3, so the table needs four entries.
uint16_t
phy_sem(struct wm_softc *sc)
{
	return swfwphysem[sc->sc_lan_function & 3];
}

// After false the caller must return without touching the PHY and without putting the semaphore.
bool
take_phy_sem(struct wm_softc *sc, uint16_t mask, const char *fn)
{
	if (wm_get_swfw_semaphore(sc, mask) == 0)
		return true;
	aprint_error_dev(sc->sc_dev, "%s: failed to get semaphore\n", fn);
	return false;
}

// The register number of a paged value: bits 0-4, and bits 21 and up
// above them.
int
hv_regnum(int reg)
{
	// For example, 1 << 21 | 5 gives 5 | 1 << 5, register 37. Such numbers above 31 reach the PHY
	// whole just on the wake-up page, as plain accesses cut them to five bits.
	return (reg & 0x1f) | (reg >> 21) << 5;
}

// Page 769, register 17 is packed as 769 * 32 + 17 = 24625, and shifting right by 5 gives 769
// back.
int
hv_page(int reg)
{
	return reg >> 5 & 0x7ff;
}

// Page numbers, register numbers and bit masks are mixed here. A page goes to HV_PAGE_SELECT
// shifted left by 5, but to the GG82563 and BME1000 select registers as a bare number.
enum : int {
	HV_PAGE_SELECT = 31,
	BM_WUC_PAGE = 800,
	BM_WUC_ENABLE_PAGE = 769,
	BM_WUC_ENABLE_REG = 17,
	BM_WUC_ADDRESS_OPCODE = 17,
	BM_WUC_DATA_OPCODE = 18,
	BM_WUC_ENABLE_BIT = 0x0004,
	BM_WUC_HOST_WU_BIT = 0x0010,
	HV_INTC_FC_PAGE_START = 768,
	GG82563_PAGE_SELECT = 22,
	GG82563_PAGE_SELECT_ALT = 29,
	GG82563_MIN_ALT_REG = 30,
	BME1000_PAGE_SELECT = 22,
};

// A register of the wake-up page, through the page that enables it.
void
wm_access_phy_wakeup_reg_bm(struct wm_softc *sc, int reg, int *val, bool read)
{
	// The order is fixed: open access on the enable page, change to the wake-up page, write the
	// register number, then move the data. PHY address 1 is used whatever address the caller was
	// given.
	mdic_write(sc, 1, HV_PAGE_SELECT, BM_WUC_ENABLE_PAGE << 5);
	const int wuce = mdic_read(sc, 1, BM_WUC_ENABLE_REG);
	mdic_write(sc, 1, BM_WUC_ENABLE_REG, (wuce & ~BM_WUC_HOST_WU_BIT) | BM_WUC_ENABLE_BIT);
	mdic_write(sc, 1, HV_PAGE_SELECT, BM_WUC_PAGE << 5);
	mdic_write(sc, 1, BM_WUC_ADDRESS_OPCODE, hv_regnum(reg));
	if (read)
		*val = mdic_read(sc, 1, BM_WUC_DATA_OPCODE);
	else
		mdic_write(sc, 1, BM_WUC_DATA_OPCODE, *val);
	// The enable page has to be selected again, because the wake-up page is current. Its register
	// goes back to what was found, except that the host wake-up bit stays clear.
	mdic_write(sc, 1, HV_PAGE_SELECT, BM_WUC_ENABLE_PAGE << 5);
	mdic_write(sc, 1, BM_WUC_ENABLE_REG, wuce & ~BM_WUC_HOST_WU_BIT);
}

// 0x1234 becomes 0x3412. Bits above the low 16 are dropped, so a whole I2CCMD value can be passed
// in.
uint16_t
swap16(uint32_t v)
{
	return (uint16_t)((v >> 8 & 0xff) | (v & 0xff) << 8);
}

} // namespace

int
wm_gmii_i82543_readreg(device_t self, int phy, int reg)
{
	struct wm_softc *sc = softc(self);
	// The 32 ones are the preamble of an MDIO frame.
	i82543_mii_sendbits(sc, 0xffffffffu, 32);
	// From the top: start 01, read opcode 10, five bits of PHY and five of register. PHY 1,
	// register 2 makes 0x1822. The frame stops after 14 bits because the PHY drives the rest.
	i82543_mii_sendbits(sc, 1u << 12 | 2u << 10 | (uint32_t)phy << 5 | (uint32_t)reg, 14);
	return (int)i82543_mii_recvbits(sc);
}

void
wm_gmii_i82543_writereg(device_t self, int phy, int reg, int val)
{
	struct wm_softc *sc = softc(self);
	i82543_mii_sendbits(sc, 0xffffffffu, 32);
	// A write sends the whole frame: start 01, opcode 01, PHY, register, turnaround 10 and the
	// data. PHY 1, register 0 and value 0x1140 make 0x50821140.
	i82543_mii_sendbits(sc, 1u << 30 | 1u << 28 | (uint32_t)phy << 23 | (uint32_t)reg << 18 |
	    2u << 16 | ((uint32_t)val & 0xffff), 32);
}

int
wm_gmii_i82544_readreg(device_t self, int phy, int reg)
{
	return mdic_read(softc(self), phy, reg);
}

void
wm_gmii_i82544_writereg(device_t self, int phy, int reg, int val)
{
	mdic_write(softc(self), phy, reg, val);
}

// Addresses other than 1 read as 0, so a scan of the bus finds a single PHY.
int
wm_gmii_i80003_readreg(device_t self, int phy, int reg)
{
	struct wm_softc *sc = softc(self);
	if (phy != 1)
		return 0;
	if (!take_phy_sem(sc, phy_sem(sc), "wm_gmii_i80003_readreg"))
		return 0;
	// The page sits above a five-bit register number. Page 193, register 16, packed as 6192,
	// writes 193 to register 22 and then reads register 16. Registers 30 and 31 take their page
	// through register 29 instead.
	mdic_write(sc, phy, (reg & 0x1f) >= GG82563_MIN_ALT_REG ? GG82563_PAGE_SELECT_ALT
	    : GG82563_PAGE_SELECT, reg >> 5);
	delay(200);
	const int v = mdic_read(sc, phy, reg & 0x1f);
	delay(200);
	wm_put_swfw_semaphore(sc, phy_sem(sc));
	return v;
}

void
wm_gmii_i80003_writereg(device_t self, int phy, int reg, int val)
{
	struct wm_softc *sc = softc(self);
	if (phy != 1)
		return;
	if (!take_phy_sem(sc, phy_sem(sc), "wm_gmii_i80003_writereg"))
		return;
	mdic_write(sc, phy, (reg & 0x1f) >= GG82563_MIN_ALT_REG ? GG82563_PAGE_SELECT_ALT
	    : GG82563_PAGE_SELECT, reg >> 5);
	delay(200);
	mdic_write(sc, phy, reg & 0x1f, val);
	delay(200);
	wm_put_swfw_semaphore(sc, phy_sem(sc));
}

int
wm_gmii_bm_readreg(device_t self, int phy, int reg)
{
	struct wm_softc *sc = softc(self);
	if (!take_phy_sem(sc, phy_sem(sc), "wm_gmii_bm_readreg"))
		return 0;
	// Registers 0 to 15 are reached without a page write. Above that, PHY 1 gets the whole value
	// in register 31, with the page from bit 5 up, and other addresses get the bare page number in
	// register 22.
	if (reg > 15) {
		if (phy == 1)
			mdic_write(sc, phy, HV_PAGE_SELECT, reg);
		else
			mdic_write(sc, phy, BME1000_PAGE_SELECT, reg >> 5);
	}
	const int v = mdic_read(sc, phy, reg & 0x1f);
	wm_put_swfw_semaphore(sc, phy_sem(sc));
	return v;
}

void
wm_gmii_bm_writereg(device_t self, int phy, int reg, int val)
{
	struct wm_softc *sc = softc(self);
	if (!take_phy_sem(sc, phy_sem(sc), "wm_gmii_bm_writereg"))
		return;
	if (reg > 15) {
		if (phy == 1)
			mdic_write(sc, phy, HV_PAGE_SELECT, reg);
		else
			mdic_write(sc, phy, BME1000_PAGE_SELECT, reg >> 5);
	}
	mdic_write(sc, phy, reg & 0x1f, val);
	wm_put_swfw_semaphore(sc, phy_sem(sc));
}

// There is no paging and reg isn't masked, so it must fit in five bits or it would run into the
// PHY field.
int
wm_gmii_82580_readreg(device_t self, int phy, int reg)
{
	struct wm_softc *sc = softc(self);
	if (!take_phy_sem(sc, phy_sem(sc), "wm_gmii_82580_readreg"))
		return 0;
	const int v = mdic_read(sc, phy, reg);
	wm_put_swfw_semaphore(sc, phy_sem(sc));
	return v;
}

void
wm_gmii_82580_writereg(device_t self, int phy, int reg, int val)
{
	struct wm_softc *sc = softc(self);
	if (!take_phy_sem(sc, phy_sem(sc), "wm_gmii_82580_writereg"))
		return;
	mdic_write(sc, phy, reg, val);
	wm_put_swfw_semaphore(sc, phy_sem(sc));
}

// The page decides the path. Page 800 goes through the wake-up sequence, pages 1 to 767 are
// refused with a message and read as 0, and page 0 and pages from 768 up are plain MDIC accesses.
int
wm_gmii_hv_readreg(device_t self, int phy, int reg)
{
	struct wm_softc *sc = softc(self);
	if (!take_phy_sem(sc, SWFW_PHY0_SM, "wm_gmii_hv_readreg"))
		return 0;
	const int page = hv_page(reg), regnum = hv_regnum(reg);
	int v = 0;
	if (page == BM_WUC_PAGE)
		wm_access_phy_wakeup_reg_bm(sc, reg, &v, true);
	else if (page >= 1 && page < HV_INTC_FC_PAGE_START)
		printf("gmii_hv_readreg!!!\n");
	else {
		// The mask keeps the page in its shifted place: 24625 becomes 24608, which is page 769.
		// The select goes to PHY address 1, while the access itself uses phy.
		if (regnum > 15)
			mdic_write(sc, 1, HV_PAGE_SELECT, reg & 0x1fffe0);
		v = mdic_read(sc, phy, regnum & 0x1f);
	}
	wm_put_swfw_semaphore(sc, SWFW_PHY0_SM);
	return v;
}

void
wm_gmii_hv_writereg(device_t self, int phy, int reg, int val)
{
	struct wm_softc *sc = softc(self);
	if (!take_phy_sem(sc, SWFW_PHY0_SM, "wm_gmii_hv_writereg"))
		return;
	const int page = hv_page(reg), regnum = hv_regnum(reg);
	// The helper takes a pointer because it serves both directions; on a write it just reads val
	// through it.
	if (page == BM_WUC_PAGE)
		wm_access_phy_wakeup_reg_bm(sc, reg, &val, false);
	else if (page >= 1 && page < HV_INTC_FC_PAGE_START)
		printf("gmii_hv_writereg!!!\n");
	else {
		if (regnum > 15)
			mdic_write(sc, 1, HV_PAGE_SELECT, reg & 0x1fffe0);
		mdic_write(sc, phy, regnum & 0x1f, val);
	}
	wm_put_swfw_semaphore(sc, SWFW_PHY0_SM);
}

int
wm_sgmii_readreg(device_t self, int phy, int reg)
{
	struct wm_softc *sc = softc(self);
	if (!take_phy_sem(sc, phy_sem(sc), "wm_sgmii_readreg"))
		return 0;
	CSR_WRITE(sc, WMREG_I2CCMD, (uint32_t)reg << I2CCMD_REG_SHIFT |
	    (uint32_t)phy << I2CCMD_PHY_SHIFT | I2CCMD_OPCODE_READ);
	uint32_t i2ccmd = 0;
	// Waits for READY up to 200 * 50 microseconds, 10 ms, pausing before each look.
	for (int i = 0; i < 200; i++) {
		delay(50);
		i2ccmd = CSR_READ(sc, WMREG_I2CCMD);
		if (i2ccmd & I2CCMD_READY)
			break;
	}
	if (!(i2ccmd & I2CCMD_READY))
		aprint_error_dev(sc->sc_dev, "I2CCMD Read did not complete\n");
	if (i2ccmd & I2CCMD_ERROR)
		aprint_error_dev(sc->sc_dev, "I2CCMD Error bit set\n");
	wm_put_swfw_semaphore(sc, phy_sem(sc));
	// The data comes back with its bytes swapped, as it does on the way out in wm_sgmii_writereg.
	return swap16(i2ccmd);
}

void
wm_sgmii_writereg(device_t self, int phy, int reg, int val)
{
	struct wm_softc *sc = softc(self);
	if (!take_phy_sem(sc, phy_sem(sc), "wm_sgmii_writereg"))
		return;
	// The I2C part takes the value's bytes the other way round.
	CSR_WRITE(sc, WMREG_I2CCMD, (uint32_t)reg << I2CCMD_REG_SHIFT |
	    (uint32_t)phy << I2CCMD_PHY_SHIFT | swap16((uint32_t)val));
	uint32_t i2ccmd = 0;
	for (int i = 0; i < 200; i++) {
		delay(50);
		i2ccmd = CSR_READ(sc, WMREG_I2CCMD);
		if (i2ccmd & I2CCMD_READY)
			break;
	}
	if (!(i2ccmd & I2CCMD_READY))
		aprint_error_dev(sc->sc_dev, "I2CCMD Write did not complete\n");
	if (i2ccmd & I2CCMD_ERROR)
		aprint_error_dev(sc->sc_dev, "I2CCMD Error bit set\n");
	wm_put_swfw_semaphore(sc, phy_sem(sc));
}

namespace {

// Which semaphore guards the Kumeran registers: 1 SW_FW_SYNC, 2
// EXTCNF_CTRL, 0 none; -1 when taking it failed.
int
kmrn_take(struct wm_softc *sc, const char *fn)
{
	// SW_FW_SYNC is preferred when both flags are set. The caller hands the kind to kmrn_put so
	// that the release matches the take. 0 is a normal result and needs no release; -1 means stop,
	// with nothing held.
	int kind = 0;
	int fail = 0;
	if (sc->sc_flags & WM_FLAG_SWFW_SYNC) {
		kind = 1;
		fail = wm_get_swfw_semaphore(sc, SWFW_MAC_CSR_SM);
	} else if (sc->sc_flags & WM_FLAG_SWFWHW_SYNC) {
		kind = 2;
		fail = wm_get_swfwhw_semaphore(sc);
	}
	if (fail) {
		aprint_error_dev(sc->sc_dev, "%s: failed to get semaphore\n", fn);
		return -1;
	}
	return kind;
}

void
kmrn_put(struct wm_softc *sc, int kind)
{
	if (kind == 1)
		wm_put_swfw_semaphore(sc, SWFW_MAC_CSR_SM);
	else if (kind == 2)
		wm_put_swfwhw_semaphore(sc);
}

} // namespace

int
wm_kmrn_readreg(struct wm_softc *sc, int reg)
{
	const int kind = kmrn_take(sc, "wm_kmrn_readreg");
	if (kind < 0)
		return 0;
	// A read is a write of the register number with REN set, followed 2 microseconds later by
	// reading the value from the same register. Both belong under one hold of the semaphore, or
	// another access could replace the result in between.
	CSR_WRITE(sc, WMREG_KUMCTRLSTA, ((uint32_t)reg << KUMCTRLSTA_OFFSET_SHIFT & 0x1f0000) |
	    KUMCTRLSTA_REN);
	delay(2);
	const int v = (int)(CSR_READ(sc, WMREG_KUMCTRLSTA) & KUMCTRLSTA_MASK);
	kmrn_put(sc, kind);
	return v;
}

void
wm_kmrn_writereg(struct wm_softc *sc, int reg, int val)
{
	const int kind = kmrn_take(sc, "wm_kmrn_writereg");
	if (kind < 0)
		return;
	// Without REN the write stores val. The masks keep the register number in bits 16 to 20 and
	// the value out of those bits. If the semaphore can't be had, the write is dropped and the
	// caller isn't told.
	CSR_WRITE(sc, WMREG_KUMCTRLSTA, ((uint32_t)reg << KUMCTRLSTA_OFFSET_SHIFT & 0x1f0000) |
	    ((uint32_t)val & KUMCTRLSTA_MASK));
	kmrn_put(sc, kind);
}
