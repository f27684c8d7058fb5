// The Intel gigabit Ethernet NVM: words read through Microwire or SPI
// bit-banging, through EERD, or from the platform flash; the checksum;
// the three semaphores the driver shares with firmware; and the routines
// that tell firmware the driver is loaded.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

// Reads words of the controller's NVM and settles with firmware who may use shared resources.
// wm_read_eeprom is the way in: it gets access through wm_acquire_eeprom, picks one of four
// readers by chip and flags, and releases access whatever the reader returned. wm_acquire_eeprom
// takes a semaphore chosen from the softc flags and may add a request and grant handshake in EECD.
// Parts with WM_FLAG_EEPROM_FLASH skip that step, and the ICH reader takes the EXTCNF_CTRL
// semaphore itself. The remaining routines find out whether firmware manages the port, announce or
// withdraw the driver, and adjust the management settings.
enum sem_kind { SEM_NONE, SEM_SWFWHW, SEM_SWFW, SEM_SWSM };

// The order of the tests matters. When a chip carries both SWFW_SYNC and EEPROM_SEMAPHORE, SWFW
// has to win, because wm_get_swfw_semaphore takes the SWSM semaphore itself around its register
// update.
sem_kind
eeprom_sem(struct wm_softc *sc)
{
	if (sc->sc_flags & WM_FLAG_SWFWHW_SYNC)
		return SEM_SWFWHW;
	if (sc->sc_flags & WM_FLAG_SWFW_SYNC)
		return SEM_SWFW;
	if (sc->sc_flags & WM_FLAG_EEPROM_SEMAPHORE)
		return SEM_SWSM;
	return SEM_NONE;
}

// The mask for SWFW must be the one wm_acquire_eeprom took, or the claim would stay set.
void
put_sem(struct wm_softc *sc, sem_kind k)
{
	switch (k) {
	case SEM_SWFWHW: wm_put_swfwhw_semaphore(sc); break;
	case SEM_SWFW: wm_put_swfw_semaphore(sc, SWFW_EEP_SM); break;
	case SEM_SWSM: wm_put_swsm_semaphore(sc); break;
	case SEM_NONE: break;
	}
}

// Returns 0 with access held, to be paired with wm_release_eeprom, or 1 with nothing held.
int
wm_acquire_eeprom(struct wm_softc *sc)
{
	if (sc->sc_flags & WM_FLAG_EEPROM_FLASH)
		return 0;
	const sem_kind k = eeprom_sem(sc);
	int fail = 0;
	switch (k) {
	case SEM_SWFWHW: fail = wm_get_swfwhw_semaphore(sc); break;
	case SEM_SWFW: fail = wm_get_swfw_semaphore(sc, SWFW_EEP_SM); break;
	case SEM_SWSM: fail = wm_get_swsm_semaphore(sc); break;
	case SEM_NONE: break;
	}
	if (fail) {
		aprint_error_dev(sc->sc_dev, "%s: failed to get semaphore\n", "wm_acquire_eeprom");
		return 1;
	}
	if (sc->sc_flags & WM_FLAG_EEPROM_HANDSHAKE) {
		uint32_t reg = CSR_READ(sc, WMREG_EECD) | EECD_EE_REQ;
		CSR_WRITE(sc, WMREG_EECD, reg);
		// Polls up to 1000 times, 5 microseconds apart, about 5 ms. An x of 1000 afterwards means
		// the loop ran out without a grant.
		int x;
		for (x = 0; x < 1000; x++) {
			if (CSR_READ(sc, WMREG_EECD) & EECD_EE_GNT)
				break;
			delay(5);
		}
		if (x == 1000) {
			aprint_error_dev(sc->sc_dev, "could not acquire EEPROM GNT\n");
			// The caller doesn't release after a failure, so the request and the semaphore are
			// both given back here.
			reg = CSR_READ(sc, WMREG_EECD) & ~EECD_EE_REQ;
			CSR_WRITE(sc, WMREG_EECD, reg);
			put_sem(sc, k);
			return 1;
		}
	}
	return 0;
}

void
wm_release_eeprom(struct wm_softc *sc)
{
	if (sc->sc_flags & WM_FLAG_EEPROM_FLASH)
		return;
	// The request is dropped before the semaphore, the reverse of taking them, so the next holder
	// doesn't find it still pending.
	if (sc->sc_flags & WM_FLAG_EEPROM_HANDSHAKE)
		CSR_WRITE(sc, WMREG_EECD, CSR_READ(sc, WMREG_EECD) & ~EECD_EE_REQ);
	put_sem(sc, eeprom_sem(sc));
}

// Bits go out and come in most significant first, DI sampled as SK rises.
void
eeprom_sendbits(struct wm_softc *sc, uint32_t bits, int nbits)
{
	// A bit takes three writes, data with the clock low, clock high, clock low again, and 6
	// microseconds. Bits above nbits are ignored: with nbits 3 the loop looks at bits 2, 1 and 0.
	uint32_t reg = CSR_READ(sc, WMREG_EECD);
	for (int x = nbits; x > 0; x--) {
		if (bits & (1u << (x - 1)))
			reg |= EECD_DI;
		else
			reg &= ~EECD_DI;
		CSR_WRITE(sc, WMREG_EECD, reg);
		delay(2);
		CSR_WRITE(sc, WMREG_EECD, reg | EECD_SK);
		delay(2);
		CSR_WRITE(sc, WMREG_EECD, reg);
		delay(2);
	}
}

// Samples DO while the clock is high and holds DI low throughout. With nbits 16 the first bit
// received lands in bit 15 and the last in bit 0.
uint32_t
eeprom_recvbits(struct wm_softc *sc, int nbits)
{
	uint32_t reg = CSR_READ(sc, WMREG_EECD) & ~EECD_DI;
	uint32_t val = 0;
	for (int x = nbits; x > 0; x--) {
		CSR_WRITE(sc, WMREG_EECD, reg | EECD_SK);
		delay(2);
		if (CSR_READ(sc, WMREG_EECD) & EECD_DO)
			val |= 1u << (x - 1);
		CSR_WRITE(sc, WMREG_EECD, reg);
		delay(2);
	}
	return val;
}

int
wm_read_eeprom_uwire(struct wm_softc *sc, int word, int count, uint16_t *data)
{
	// Each word gets a complete cycle of select, opcode, address and data. Dropping CS at the end
	// closes the command so that the next word can start another.
	for (int i = 0; i < count; i++) {
		uint32_t reg = CSR_READ(sc, WMREG_EECD) & ~(EECD_SK | EECD_DI);
		CSR_WRITE(sc, WMREG_EECD, reg);
		if (sc->sc_chip == WM_CHIP_82540) {
			// This part needs one clock before it is selected.
			CSR_WRITE(sc, WMREG_EECD, reg | EECD_SK);
			CSR_WRITE(sc, WMREG_EECD, reg);
			delay(2);
		}
		reg |= EECD_CS;
		CSR_WRITE(sc, WMREG_EECD, reg);
		delay(2);
		eeprom_sendbits(sc, UWIRE_OPC_READ, 3);
		eeprom_sendbits(sc, (uint32_t)(word + i), sc->sc_nvm_addrbits);
		data[i] = (uint16_t)eeprom_recvbits(sc, 16);
		reg = CSR_READ(sc, WMREG_EECD) & ~EECD_CS;
		CSR_WRITE(sc, WMREG_EECD, reg);
		delay(2);
	}
	return 0;
}

// The 5000 counts just the pauses between polls. A poll also clocks 8 bits out at 6 microseconds
// and 8 bits in at 4, so 1000 polls take at least 1000 * (48 + 32 + 5) microseconds, or 85 ms.
int
wm_spi_eeprom_ready(struct wm_softc *sc)
{
	for (int usec = 0; usec < 5000; usec += 5) {
		eeprom_sendbits(sc, SPI_OPC_RDSR, 8);
		if ((eeprom_recvbits(sc, 8) & SPI_SR_RDY) == 0)
			return 0;
		delay(5);
	}
	aprint_error_dev(sc->sc_dev, "EEPROM failed to become ready\n");
	return 1;
}

int
wm_read_eeprom_spi(struct wm_softc *sc, int word, int count, uint16_t *data)
{
	uint32_t reg = CSR_READ(sc, WMREG_EECD) & ~(EECD_SK | EECD_CS);
	CSR_WRITE(sc, WMREG_EECD, reg);
	delay(2);
	if (wm_spi_eeprom_ready(sc))
		return 1;
	// Chip select is active low here, unlike in the Microwire reader. Raising it for a moment ends
	// the status command, and the part then accepts a new opcode.
	reg = CSR_READ(sc, WMREG_EECD);
	CSR_WRITE(sc, WMREG_EECD, reg | EECD_CS);
	delay(2);
	CSR_WRITE(sc, WMREG_EECD, reg);
	delay(2);
	uint32_t opc = SPI_OPC_READ;
	// The address counts bytes, so word 128 is byte 256 and no longer fits in 8 bits. Word 200 is
	// byte 0x190: 0x90 goes out as the address, and the ninth bit travels in the opcode.
	if (sc->sc_nvm_addrbits == 8 && word >= 128)
		opc |= SPI_OPC_A8;
	eeprom_sendbits(sc, opc, 8);
	eeprom_sendbits(sc, (uint32_t)(word << 1), sc->sc_nvm_addrbits);
	// The part advances its address by itself, so opcode and address are sent once for the whole
	// run.
	for (int i = 0; i < count; i++) {
		const uint32_t v = eeprom_recvbits(sc, 16);
		// The low byte of a word arrives first. Bytes 34 12 are received as 0x3412 and stored as
		// 0x1234.
		data[i] = (uint16_t)((v >> 8 & 0xff) | (v & 0xff) << 8);
	}
	reg = CSR_READ(sc, WMREG_EECD) & ~EECD_SK;
	CSR_WRITE(sc, WMREG_EECD, reg | EECD_CS);
	delay(2);
	return 0;
}

// The chip does the fetching: address and START go in, and DONE comes back with the word in the
// same register. The wait is at most 100000 * 5 microseconds, half a second a word. After a
// timeout the earlier words are already in data.
int
wm_read_eeprom_eerd(struct wm_softc *sc, int word, int count, uint16_t *data)
{
	for (int i = 0; i < count; i++) {
		CSR_WRITE(sc, WMREG_EERD, (uint32_t)(word + i) << EERD_ADDR_SHIFT | EERD_START);
		uint32_t reg = 0;
		bool done = false;
		for (int x = 0; x < 100000; x++) {
			reg = CSR_READ(sc, WMREG_EERD);
			if (reg & EERD_DONE) {
				done = true;
				break;
			}
			delay(5);
		}
		if (!done)
			return 1;
		data[i] = (uint16_t)(reg >> EERD_DATA_SHIFT);
	}
	return 0;
}

uint16_t
flash_r16(struct wm_softc *sc, uint32_t off)
{
	return bus_space_read_2(sc->sc_flasht, sc->sc_flashh, off);
}

void
flash_w16(struct wm_softc *sc, uint32_t off, uint16_t v)
{
	bus_space_write_2(sc->sc_flasht, sc->sc_flashh, off, v);
}

// One read of 1 or 2 bytes at a byte index of the gigabit region.
int
wm_read_ich8_data(struct wm_softc *sc, uint32_t index, int size, uint16_t *data)
{
	if (index > 0xffffff || (size != 1 && size != 2))
		return 1;
	// Makes up to 11 tries. A cycle that ended in an error is tried again, while an invalid
	// descriptor, or a cycle that shows neither completion nor error, gives up at once.
	for (int attempt = 0; attempt < 11; attempt++) {
		delay(1);
		uint16_t st = flash_r16(sc, ICH_FLASH_HSFSTS);
		if ((st & HSFSTS_FLDVAL) == 0)
			return 1;
		flash_w16(sc, ICH_FLASH_HSFSTS, (uint16_t)(st | HSFSTS_ERR | HSFSTS_DAEL));
		// A cycle already under way has to finish before the control register is set up for this
		// one; the wait is about 5 ms.
		if (st & HSFSTS_FLINPRO) {
			int x;
			for (x = 0; x < 5000; x++) {
				st = flash_r16(sc, ICH_FLASH_HSFSTS);
				if ((st & HSFSTS_FLINPRO) == 0)
					break;
				delay(1);
			}
			if (x == 5000)
				return 1;
			flash_w16(sc, ICH_FLASH_HSFSTS, (uint16_t)(st | HSFSTS_DONE));
		} else
			flash_w16(sc, ICH_FLASH_HSFSTS,
			    (uint16_t)(st | HSFSTS_DONE | HSFSTS_ERR | HSFSTS_DAEL));

		uint16_t ctl = flash_r16(sc, ICH_FLASH_HSFCTL);
		// The byte count field holds size minus one, so 2 bytes are written as 1. The cycle field
		// is left at 0 for a read.
		ctl = (uint16_t)((ctl & ~(HSFCTL_BCOUNT_MASK | HSFCTL_CYCLE_MASK)) |
		    ((size - 1) << HSFCTL_BCOUNT_SHIFT & HSFCTL_BCOUNT_MASK));
		flash_w16(sc, ICH_FLASH_HSFCTL, ctl);
		bus_space_write_4(sc->sc_flasht, sc->sc_flashh, ICH_FLASH_FADDR,
		    (uint32_t)sc->sc_flash_base + index);
		// GO starts the cycle, so it is written after the count and the address are in place.
		flash_w16(sc, ICH_FLASH_HSFCTL, (uint16_t)(ctl | HSFCTL_GO));

		for (int x = 0; x < 5000; x++) {
			st = flash_r16(sc, ICH_FLASH_HSFSTS);
			if (st & HSFSTS_DONE)
				break;
			delay(1);
		}
		if ((st & HSFSTS_DONE) && (st & HSFSTS_ERR) == 0) {
			const uint32_t d = bus_space_read_4(sc->sc_flasht, sc->sc_flashh,
			    ICH_FLASH_FDATA0);
			*data = (uint16_t)(size == 1 ? d & 0xff : d & 0xffff);
			return 0;
		}
		st = flash_r16(sc, ICH_FLASH_HSFSTS);
		if ((st & (HSFSTS_ERR | HSFSTS_DONE)) == 0)
			return 1;
	}
	return 1;
}

// The flash has two banks, and the current one must be known before a word's address can be
// formed. ICH10 and PCH are probed for a signature; the other chips report the bank in EECD.
int
wm_valid_nvm_bank_detect_ich8lan(struct wm_softc *sc, int *bank)
{
	if (sc->sc_chip != WM_CHIP_ICH10 && sc->sc_chip != WM_CHIP_PCH) {
		*bank = (CSR_READ(sc, WMREG_EECD) & EECD_SEC1VAL) ? 1 : 0;
		return 0;
	}
	// Words are stored low byte first, so the odd address is the signature word's high byte. Its
	// top two bits must be 10: 0x8a & 0xc0 is 0x80 and passes, while 0xff, as erased flash reads,
	// gives 0xc0 and fails.
	const uint32_t sig = EEPROM_OFF_SIG * 2 + 1;
	const uint32_t bank_bytes = (uint32_t)sc->sc_flash_bank_words * 2;
	for (int b = 0; b < 2; b++) {
		uint16_t v = 0;
		if (wm_read_ich8_data(sc, (uint32_t)b * bank_bytes + sig, 1, &v) == 0 &&
		    (v & 0xc0) == 0x80) {
			*bank = b;
			return 0;
		}
	}
	aprint_error_dev(sc->sc_dev, "EEPROM not present\n");
	return 1;
}

int
wm_read_eeprom_ich8(struct wm_softc *sc, int word, int count, uint16_t *data)
{
	int bank = 0;
	if (wm_valid_nvm_bank_detect_ich8lan(sc, &bank) != 0) {
		aprint_error_dev(sc->sc_dev, "%s: failed to detect NVM bank\n",
		    "wm_read_eeprom_ich8");
		return 1;
	}
	if (wm_get_swfwhw_semaphore(sc)) {
		aprint_error_dev(sc->sc_dev, "%s: failed to get semaphore\n", "wm_read_eeprom_ich8");
		return 1;
	}
	// The bank size is in words and the flash index in bytes. With bank 1, 0x800 words a bank and
	// word 3, the index is 0x1000 + 6 = 0x1006.
	const uint32_t base = (uint32_t)bank * (uint32_t)sc->sc_flash_bank_words * 2;
	int error = 0;
	for (int i = 0; i < count; i++) {
		if (wm_read_ich8_data(sc, base + (uint32_t)(word + i) * 2, 2, &data[i]) != 0) {
			aprint_error_dev(sc->sc_dev, "%s: failed to read NVM\n",
			    "wm_read_eeprom_ich8");
			error = 1;
			break;
		}
	}
	// Reached after a failed read as well, since the loop breaks instead of returning with the
	// semaphore held.
	wm_put_swfwhw_semaphore(sc);
	return error;
}

uint32_t
fwsm_mode(struct wm_softc *sc)
{
	return (CSR_READ(sc, WMREG_FWSM) & FWSM_MODE_MASK) >> FWSM_MODE_SHIFT;
}

} // namespace

// After a nonzero return data must not be used: it may be untouched or filled in part.
int
wm_read_eeprom(struct wm_softc *sc, int word, int count, uint16_t *data)
{
	if (sc->sc_flags & WM_FLAG_EEPROM_INVALID)
		return 1;
	if (wm_acquire_eeprom(sc))
		return 1;
	int rv;
	if (wm_is_ich(sc->sc_chip))
		rv = wm_read_eeprom_ich8(sc, word, count, data);
	else if (sc->sc_flags & WM_FLAG_EEPROM_EERD)
		rv = wm_read_eeprom_eerd(sc, word, count, data);
	else if (sc->sc_flags & WM_FLAG_EEPROM_SPI)
		rv = wm_read_eeprom_spi(sc, word, count, data);
	else
		rv = wm_read_eeprom_uwire(sc, word, count, data);
	wm_release_eeprom(sc);
	return rv;
}

// Adds the words modulo 65536, so 0xffff plus 2 wraps to 1, and returns 0 when the sum matches. A
// word that can't be read counts as a bad checksum.
int
wm_validate_eeprom_checksum(struct wm_softc *sc)
{
	uint16_t sum = 0;
	for (int i = 0; i < EEPROM_CHECKSUM_WORDS; i++) {
		uint16_t w;
		if (wm_read_eeprom(sc, i, 1, &w))
			return 1;
		sum = (uint16_t)(sum + w);
	}
	return sum == EEPROM_CHECKSUM ? 0 : 1;
}

void
wm_set_spiaddrbits(struct wm_softc *sc)
{
	sc->sc_flags |= WM_FLAG_EEPROM_SPI;
	sc->sc_nvm_addrbits = (CSR_READ(sc, WMREG_EECD) & EECD_EE_ABITS) ? 16 : 8;
}

// The bit is set and read back, and it sticks when the chip grants the semaphore. The 1001 tries,
// 50 microseconds apart, last about 50 ms.
int
wm_get_swsm_semaphore(struct wm_softc *sc)
{
	for (int timeout = 0; timeout < 1001; timeout++) {
		CSR_WRITE(sc, WMREG_SWSM, CSR_READ(sc, WMREG_SWSM) | SWSM_SWESMBI);
		if (CSR_READ(sc, WMREG_SWSM) & SWSM_SWESMBI)
			return 0;
		delay(50);
	}
	aprint_error_dev(sc->sc_dev, "could not acquire EEPROM GNT\n");
	wm_put_swsm_semaphore(sc);
	return 1;
}

void
wm_put_swsm_semaphore(struct wm_softc *sc)
{
	CSR_WRITE(sc, WMREG_SWSM, CSR_READ(sc, WMREG_SWSM) & ~SWSM_SWESMBI);
}

// Claims the resources in mask. Software and firmware have separate bits for them in SW_FW_SYNC,
// and both must be clear. Checking and setting are a read and a write, so chips with the SWSM
// semaphore do them under it. It is let go before the 5 ms pause so that the present holder can
// get in to release. 200 tries make about 1 second.
int
wm_get_swfw_semaphore(struct wm_softc *sc, uint16_t mask)
{
	const uint32_t swmask = (uint32_t)mask << SWFW_SOFT_SHIFT;
	const uint32_t fwmask = (uint32_t)mask << SWFW_FIRM_SHIFT;
	uint32_t swfw = 0;
	for (int timeout = 0; timeout < 200; timeout++) {
		const bool swsm = (sc->sc_flags & WM_FLAG_EEPROM_SEMAPHORE) != 0;
		if (swsm && wm_get_swsm_semaphore(sc)) {
			aprint_error_dev(sc->sc_dev, "%s: failed to get semaphore\n",
			    "wm_get_swfw_semaphore");
			return 1;
		}
		swfw = CSR_READ(sc, WMREG_SW_FW_SYNC);
		if ((swfw & (swmask | fwmask)) == 0) {
			CSR_WRITE(sc, WMREG_SW_FW_SYNC, swfw | swmask);
			if (swsm)
				wm_put_swsm_semaphore(sc);
			return 0;
		}
		if (swsm)
			wm_put_swsm_semaphore(sc);
		delay(5000);
	}
	printf("%s: failed to get swfw semaphore mask 0x%x swfw 0x%x\n", device_xname(sc->sc_dev),
	    mask, swfw);
	return 1;
}

// Writes the other claims back as they were read, which is why this update also runs under SWSM
// where the chip has it.
void
wm_put_swfw_semaphore(struct wm_softc *sc, uint16_t mask)
{
	const bool swsm = (sc->sc_flags & WM_FLAG_EEPROM_SEMAPHORE) != 0;
	if (swsm)
		while (wm_get_swsm_semaphore(sc) != 0)
			continue;
	CSR_WRITE(sc, WMREG_SW_FW_SYNC,
	    CSR_READ(sc, WMREG_SW_FW_SYNC) & ~((uint32_t)mask << SWFW_SOFT_SHIFT));
	if (swsm)
		wm_put_swsm_semaphore(sc);
}

// One bit covers the whole device, so holds must not be nested: a second get would find the bit
// set and succeed, and its put would end the first hold too. Gives up after 200 tries 5 ms apart,
// about 1 second.
int
wm_get_swfwhw_semaphore(struct wm_softc *sc)
{
	uint32_t ext = 0;
	for (int timeout = 0; timeout < 200; timeout++) {
		ext = CSR_READ(sc, WMREG_EXTCNF_CTRL) | EXTCNF_CTRL_SWFLAG;
		CSR_WRITE(sc, WMREG_EXTCNF_CTRL, ext);
		ext = CSR_READ(sc, WMREG_EXTCNF_CTRL);
		if (ext & EXTCNF_CTRL_SWFLAG)
			return 0;
		delay(5000);
	}
	printf("%s: failed to get swfwhw semaphore ext_ctrl 0x%x\n", device_xname(sc->sc_dev), ext);
	return 1;
}

void
wm_put_swfwhw_semaphore(struct wm_softc *sc)
{
	CSR_WRITE(sc, WMREG_EXTCNF_CTRL, CSR_READ(sc, WMREG_EXTCNF_CTRL) & ~EXTCNF_CTRL_SWFLAG);
}

// Nonzero means firmware manages the port. The 82574 and 82583 keep this in an NVM word, so the
// caller must not hold NVM access already; a failed read counts as unmanaged.
int
wm_check_mng_mode(struct wm_softc *sc)
{
	switch (sc->sc_chip) {
	case WM_CHIP_82571:
	case WM_CHIP_82572:
	case WM_CHIP_82573:
	case WM_CHIP_80003:
		return fwsm_mode(sc) == 3;
	case WM_CHIP_82574:
	case WM_CHIP_82583: {
		uint16_t w = 0;
		if (wm_read_eeprom(sc, EEPROM_OFF_CFG2, 1, &w) != 0)
			return 0;
		return (w & EEPROM_CFG2_MNGM_MASK) != 0;
	}
	default:
		if (wm_is_ich(sc->sc_chip))
			return fwsm_mode(sc) == 2;
		return 0;
	}
}

// The driver-loaded bit lives in SWSM on the 82573 and in CTRL_EXT on the other chips handled
// here. wm_release_hw_control must clear it in the same place.
void
wm_get_hw_control(struct wm_softc *sc)
{
	switch (sc->sc_chip) {
	case WM_CHIP_82573:
		CSR_WRITE(sc, WMREG_SWSM, CSR_READ(sc, WMREG_SWSM) | SWSM_DRV_LOAD);
		return;
	case WM_CHIP_82571:
	case WM_CHIP_82572:
	case WM_CHIP_82574:
	case WM_CHIP_82583:
	case WM_CHIP_80003:
		break;
	default:
		if (!wm_is_ich(sc->sc_chip))
			return;
	}
	CSR_WRITE(sc, WMREG_CTRL_EXT, CSR_READ(sc, WMREG_CTRL_EXT) | CTRL_EXT_DRV_LOAD);
}

void
wm_release_hw_control(struct wm_softc *sc)
{
	if ((sc->sc_flags & WM_FLAG_HAS_MANAGE) == 0)
		return;
	if (sc->sc_chip == WM_CHIP_82573)
		CSR_WRITE(sc, WMREG_SWSM, CSR_READ(sc, WMREG_SWSM) & ~SWSM_DRV_LOAD);
	else
		CSR_WRITE(sc, WMREG_CTRL_EXT, CSR_READ(sc, WMREG_CTRL_EXT) & ~CTRL_EXT_DRV_LOAD);
}

// Returns 0 when the PHY may be reset and -1 when firmware blocks it. The two registers have
// opposite senses: a set bit in MANC blocks, a set bit in FWSM permits. The range test relies on
// the order of the chip constants.
int
wm_check_reset_block(struct wm_softc *sc)
{
	if ((sc->sc_chip >= WM_CHIP_82571 && sc->sc_chip <= WM_CHIP_82583) ||
	    sc->sc_chip == WM_CHIP_80003)
		return (CSR_READ(sc, WMREG_MANC) & MANC_BLK_PHY_RST_ON_IDE) ? -1 : 0;
	if (wm_is_ich(sc->sc_chip))
		return (CSR_READ(sc, WMREG_FWSM) & FWSM_RSPCIPHY) ? 0 : -1;
	return 0;
}

void
wm_init_manageability(struct wm_softc *sc)
{
	if ((sc->sc_flags & WM_FLAG_HAS_MANAGE) == 0)
		return;
	const uint32_t manc2h = CSR_READ(sc, WMREG_MANC2H);
	uint32_t manc = CSR_READ(sc, WMREG_MANC) & ~MANC_ARP_EN;
	// The two port bits are in MANC2H before MANC, written last, turns on the passing of
	// management packets to the host.
	if (wm_is_pcie(sc->sc_chip)) {
		CSR_WRITE(sc, WMREG_MANC2H, manc2h | MANC2H_PORT_623 | MANC2H_PORT_624);
		manc |= MANC_EN_MNG2HOST;
	}
	CSR_WRITE(sc, WMREG_MANC, manc);
}
