// Hosts of the SD Host Controller register interface: one SD/MMC bus per
// slot, commands waited for on the slot's interrupt, data through the
// buffer data port by programmed I/O (no DMA is offered to the bus).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdhcreg.h"
#include "dev/sdmmc/sdhcvar.h"


namespace {

// The bus layer drives a slot through sdhc_functions, with the slot's sdhc_host as the handle.
// sdhc_host_found builds that record, works out clock and voltage limits and attaches a bus.
// sdhc_exec_command programs a command and sleeps in sdhc_wait_intr until sdhc_intr has gathered
// the awaited bits in intr_status. host_mtx is taken for changes to the slot's settings, intr_mtx
// for the gathered status. The small accessors hide controllers that accept only 32-bit accesses,
// while the enhanced kind gets its own branches where its registers differ.
bool
acc32(const struct sdhc_host *hp)
{
	return (hp->sc->sc_flags & SDHC_FLAG_32BIT_ACCESS) != 0;
}

bool
enhanced(const struct sdhc_host *hp)
{
	return (hp->sc->sc_flags & SDHC_FLAG_ENHANCED) != 0;
}

uint32_t
rd4(struct sdhc_host *hp, bus_size_t o)
{
	return bus_space_read_4(hp->iot, hp->ioh, o);
}

void
wr4(struct sdhc_host *hp, bus_size_t o, uint32_t v)
{
	bus_space_write_4(hp->iot, hp->ioh, o, v);
}

// With 32-bit access the aligned word is read and the byte shifted down: offset 0x2F reads the
// word at 0x2C and shifts it by 24.
uint8_t
rd1(struct sdhc_host *hp, bus_size_t o)
{
	if (acc32(hp))
		return (uint8_t)(rd4(hp, o & ~3u) >> (8 * (o & 3)));
	return bus_space_read_1(hp->iot, hp->ioh, o);
}

// The offset must be even. With 32-bit access, 0x2E reads the word at 0x2C and shifts it by 16.
uint16_t
rd2(struct sdhc_host *hp, bus_size_t o)
{
	if (acc32(hp))
		return (uint16_t)(rd4(hp, o & ~3u) >> (8 * (o & 2)));
	return bus_space_read_2(hp->iot, hp->ioh, o);
}

// With 32-bit access only, a narrow write merges into its word.
void
wr1(struct sdhc_host *hp, bus_size_t o, uint8_t v)
{
	if (acc32(hp)) {
		const unsigned sh = 8 * (unsigned)(o & 3);
		// The other three bytes are written back as they were read, so this doesn't suit a word
		// whose neighbours react to a write, such as status bits cleared by writing 1.
		const uint32_t w = rd4(hp, o & ~3u);
		wr4(hp, o & ~3u, (w & ~(0xFFu << sh)) | (uint32_t)v << sh);
		return;
	}
	bus_space_write_1(hp->iot, hp->ioh, o, v);
}

void
wr2(struct sdhc_host *hp, bus_size_t o, uint16_t v)
{
	if (acc32(hp)) {
		const unsigned sh = 8 * (unsigned)(o & 2);
		const uint32_t w = rd4(hp, o & ~3u);
		wr4(hp, o & ~3u, (w & ~(0xFFFFu << sh)) | (uint32_t)v << sh);
		return;
	}
	bus_space_write_2(hp->iot, hp->ioh, o, v);
}

void
set1(struct sdhc_host *hp, bus_size_t o, uint8_t bits)
{
	wr1(hp, o, (uint8_t)(rd1(hp, o) | bits));
}

void
clr1(struct sdhc_host *hp, bus_size_t o, uint8_t bits)
{
	wr1(hp, o, (uint8_t)(rd1(hp, o) & ~bits));
}

void
set2(struct sdhc_host *hp, bus_size_t o, uint16_t bits)
{
	wr2(hp, o, (uint16_t)(rd2(hp, o) | bits));
}

void
clr2(struct sdhc_host *hp, bus_size_t o, uint16_t bits)
{
	wr2(hp, o, (uint16_t)(rd2(hp, o) & ~bits));
}

// The interrupt registers of a 32-bit controller are pairs of halves, so
// a write of one half would clear (or set) the other's bits too.
void
wr_intr_pair(struct sdhc_host *hp, bus_size_t o, uint16_t normal, uint16_t error)
{
	if (acc32(hp)) {
		wr4(hp, o, (uint32_t)error << 16 | normal);
		return;
	}
	bus_space_write_2(hp->iot, hp->ioh, o, normal);
	bus_space_write_2(hp->iot, hp->ioh, o + 2, error);
}

// Sets the reset bits in mask and polls until they read clear, ten times at 10 ms intervals, so a
// stuck controller costs about 100 ms before ETIMEDOUT.
int
sdhc_soft_reset(struct sdhc_host *hp, uint8_t mask)
{
	wr1(hp, SDHC_SOFTWARE_RESET, mask);
	int i;
	for (i = 0; i < 10; i++) {
		if (!(rd1(hp, SDHC_SOFTWARE_RESET) & mask))
			break;
		delay(10000);
		wr1(hp, SDHC_SOFTWARE_RESET, 0);
	}
	if (i == 10) {
		wr1(hp, SDHC_SOFTWARE_RESET, 0);
		return ETIMEDOUT;
	}
	if (enhanced(hp))
		wr4(hp, SDHC_DMA_CTL, 0x40);
	return 0;
}

// The caller holds host_mtx. sdhc_bus_power needs a reset while it already has the mutex, so the
// locking sits apart in sdhc_host_reset.
int
host_reset_locked(struct sdhc_host *hp)
{
	// Signals go off before the reset so that it can't raise an interrupt. If the reset times out,
	// they stay off.
	wr_intr_pair(hp, SDHC_NINTR_SIGNAL_EN, 0, 0);
	const int error = sdhc_soft_reset(hp, SDHC_RESET_ALL);
	if (error != 0)
		return error;
	// A full reset also wipes the data time-out and the interrupt enables, so they are loaded
	// again here, with the signals last, once everything else is in place.
	wr1(hp, SDHC_TIMEOUT_CTL, SDHC_TIMEOUT_MAX);
	wr_intr_pair(hp, SDHC_NINTR_STATUS_EN, SDHC_NINTR_STATUS_MASK, SDHC_EINTR_STATUS_MASK);
	wr_intr_pair(hp, SDHC_NINTR_SIGNAL_EN, SDHC_NINTR_SIGNAL_MASK, SDHC_EINTR_SIGNAL_MASK);
	return 0;
}

int
sdhc_host_reset(sdmmc_chipset_handle_t sch)
{
	struct sdhc_host *hp = (struct sdhc_host *)sch;
	mutex_enter(&hp->host_mtx);
	const int error = host_reset_locked(hp);
	mutex_exit(&hp->host_mtx);
	return error;
}

uint32_t
sdhc_host_ocr(sdmmc_chipset_handle_t sch)
{
	return ((struct sdhc_host *)sch)->ocr;
}

int
sdhc_host_maxblklen(sdmmc_chipset_handle_t sch)
{
	return ((struct sdhc_host *)sch)->maxblklen;
}

int
sdhc_card_detect(sdmmc_chipset_handle_t sch)
{
	struct sdhc_host *hp = (struct sdhc_host *)sch;
	return (rd4(hp, SDHC_PRESENT_STATE) & SDHC_CARD_INSERTED) != 0;
}

// The switch bit reads 1 for a writable card, so a clear bit means protected.
int
sdhc_write_protect(sdmmc_chipset_handle_t sch)
{
	struct sdhc_host *hp = (struct sdhc_host *)sch;
	return (rd4(hp, SDHC_PRESENT_STATE) & SDHC_WRITE_PROTECT_SWITCH) == 0;
}

// An ocr of 0 asks for power off and ends in a full reset. Otherwise the result is EINVAL when
// card and host share no voltage, and ENXIO when the power bit doesn't stay set.
int
sdhc_bus_power(sdmmc_chipset_handle_t sch, uint32_t ocr)
{
	struct sdhc_host *hp = (struct sdhc_host *)sch;
	mutex_enter(&hp->host_mtx);
	int error = 0;
	if (!(hp->sc->sc_flags & (SDHC_FLAG_32BIT_ACCESS | SDHC_FLAG_NO_PWR0)))
		wr1(hp, SDHC_POWER_CTL, 0);
	if (ocr == 0) {
		error = host_reset_locked(hp);
		mutex_exit(&hp->host_mtx);
		return error == 0 ? 0 : error;
	}
	// Only voltages the host supports remain, and the lowest one wins: with 3.0 V and 3.3 V both
	// left, 3.0 V is chosen.
	ocr &= hp->ocr;
	uint8_t vdd;
	if (ocr & SDHC_OCR_1_8V)
		vdd = SDHC_VOLTAGE_1_8V;
	else if (ocr & SDHC_OCR_3_0V)
		vdd = SDHC_VOLTAGE_3_0V;
	else if (ocr & SDHC_OCR_3_3V)
		vdd = SDHC_VOLTAGE_3_3V;
	else {
		mutex_exit(&hp->host_mtx);
		return EINVAL;
	}
	if (!enhanced(hp)) {
		wr1(hp, SDHC_POWER_CTL, (uint8_t)(vdd << SDHC_VOLTAGE_SHIFT | SDHC_BUS_POWER));
		delay(10000);
		// The bit is read back after 10 ms because the controller can refuse to switch the power
		// on.
		if (!(rd1(hp, SDHC_POWER_CTL) & SDHC_BUS_POWER))
			error = ENXIO;
	}
	mutex_exit(&hp->host_mtx);
	return error;
}

} // namespace

// The divider value of the clock control register for a card clock of at
// most freq kHz; false when none fits.
bool
sdhc_clock_divisor(const struct sdhc_host *hp, u_int freq, uint16_t *divp)
{
	// Base and freq are both in kHz. freq must not be 0, since each branch divides by it;
	// sdhc_bus_clock turns away 0 and negative rates first.
	const u_int base = hp->clkbase;
	if (hp->sc->sc_flags & SDHC_FLAG_HAVE_CGM) {
		u_int d = base / freq;
		// The truncated quotient can give too fast a clock: 100000 / 30000 is 3, which means
		// 33333, so d moves on to 4 and 25000.
		while (d > 0 && base / d > freq)
			d++;
		if (d == 0)
			d = 1;
		// The field has ten bits. A d of 600 is 0x258: 0x58 goes to the high byte and the top two
		// bits become 0x80, so 0x5880 plus the CGM bit.
		if (d > 1023)
			return false;
		// The divider's top two bits go in bits 6-7, below the low eight.
		*divp = (uint16_t)((d & 0xFF) << 8 | (d & 0x300) >> 2 | SDHC_SDCLK_CGM);
		return true;
	}
	if (hp->sc->sc_flags & SDHC_FLAG_HAVE_DVS) {
		// The pair stands for a division by 2 * pre * (div + odd). odd remembers any 1 bit shifted
		// out, which rounds the division up and keeps the clock from exceeding freq. For 50000 to
		// 400, n is 125; the sum goes 63, 32, 16 and stops at pre 4, a division by 128 or about
		// 390 kHz, stored as 0x4F0.
		u_int n = howmany(base, freq), pre = 1, odd = n & 1, div = n / 2;
		// The prescaler field has eight bits: 128 is its largest.
		for (int i = 0; i < 8; i++) {
			if (div + odd <= 16) {
				if (div + odd == 0)
					div = 1;
				*divp = (uint16_t)(pre << 8 | (div + odd - 1) << 4);
				return true;
			}
			pre *= 2;
			odd |= div & 1;
			div /= 2;
		}
		return false;
	}
	if (hp->specver == SDHC_SPEC_VERS_300) {
		// The ratio is rounded up and split over the same bit positions as in the CGM case: 100000
		// to 400 gives 250, stored as 0xFA00.
		const u_int n = howmany(base, freq);
		if (n > 1023)
			return false;
		*divp = (uint16_t)((n & 0xFF) << 8 | ((n >> 2) & 0xC0));
		return true;
	}
	// Only powers of two up to 256 can be set, and the field holds half the divisor. 50000 to 400
	// stops at p = 128, about 390 kHz, and stores 64 as 0x4000; p = 1 stores 0, the undivided
	// clock.
	for (u_int p = 1; p <= 256; p *= 2)
		if (base / p <= freq) {
			*divp = (uint16_t)((p / 2) << 8);
			return true;
		}
	return false;
}

namespace {

// Stops the card clock, loads a new divider and starts the clock again. freq is in kHz; 0 leaves
// the clock stopped and counts as success. When no divider fits, the result is EINVAL and the
// clock stays stopped too.
int
sdhc_bus_clock(sdmmc_chipset_handle_t sch, int freq)
{
	struct sdhc_host *hp = (struct sdhc_host *)sch;
	const uint32_t ps = rd4(hp, SDHC_PRESENT_STATE);
	// This only warns; the clock change goes ahead.
	if ((ps & SDHC_CARD_INSERTED) && (ps & (SDHC_CMD_INHIBIT_CMD | SDHC_CMD_INHIBIT_DAT)))
		printf("%s: sdhc_sdclk_frequency_select: command in progress\n",
		    device_xname(hp->sc->sc_dev));
	mutex_enter(&hp->host_mtx);
	int error = 0;
	if (enhanced(hp)) {
		// Its low three bits gate the controller's own clocks.
		uint16_t ctl = (uint16_t)(rd2(hp, SDHC_CLOCK_CTL) & 0x7);
		if (freq == 0)
			ctl |= SDHC_ESDHC_CLOCK_OFF;
		wr2(hp, SDHC_CLOCK_CTL, ctl);
	} else {
		// The card clock must be off while the divider changes, or the card could see a malformed
		// pulse.
		wr2(hp, SDHC_CLOCK_CTL, 0);
	}
	if (freq == 0)
		goto out;
	uint16_t div;
	if (freq < 0 || !sdhc_clock_divisor(hp, (u_int)freq, &div)) {
		error = EINVAL;
		goto out;
	}
	if (enhanced(hp)) {
		// One word: the divider with the data time-out beside it.
		wr4(hp, SDHC_CLOCK_CTL, div | (uint32_t)SDHC_TIMEOUT_MAX << 16);
		delay(10000);
		set2(hp, SDHC_CLOCK_CTL, SDHC_ESDHC_CLOCKS_ON);
		// The card's initialisation clocks before its clock runs.
		set1(hp, SDHC_SOFTWARE_RESET, SDHC_ESDHC_INIT_ACTIVE);
		delay(210);
		for (int i = 0; i < 10 && (rd1(hp, SDHC_SOFTWARE_RESET) & SDHC_ESDHC_INIT_ACTIVE); i++)
			delay(10);
		set2(hp, SDHC_CLOCK_CTL, SDHC_SDCLK_ENABLE);
		goto out;
	}
	wr2(hp, SDHC_CLOCK_CTL, div);
	// The internal clock has to settle before it is let through to the card. The poll allows 1000
	// steps of 10 microseconds, about 10 ms; on a time-out the card clock is never enabled.
	set2(hp, SDHC_CLOCK_CTL, SDHC_INTCLK_ENABLE);
	{
		int i;
		for (i = 0; i < 1000; i++) {
			if (rd2(hp, SDHC_CLOCK_CTL) & SDHC_INTCLK_STABLE)
				break;
			delay(10);
		}
		if (i == 1000) {
			error = ETIMEDOUT;
			goto out;
		}
	}
	set2(hp, SDHC_CLOCK_CTL, SDHC_SDCLK_ENABLE);
	// 25 MHz is the limit of default-speed timing, so exactly 25000 still clears the bit. Enhanced
	// controllers have left by now and don't get here.
	if (freq > 25000 && !(hp->sc->sc_flags & SDHC_FLAG_NO_HS_BIT))
		set1(hp, SDHC_HOST_CTL, SDHC_HIGH_SPEED);
	else
		clr1(hp, SDHC_HOST_CTL, SDHC_HIGH_SPEED);
out:
	mutex_exit(&hp->host_mtx);
	return error;
}

// A width the slot can't provide returns 1, not an errno value. Eight bits need
// SDHC_FLAG_8BIT_MODE.
int
sdhc_bus_width(sdmmc_chipset_handle_t sch, int width)
{
	struct sdhc_host *hp = (struct sdhc_host *)sch;
	if (width == 8 && !(hp->sc->sc_flags & SDHC_FLAG_8BIT_MODE))
		return 1;
	if (width != 1 && width != 4 && width != 8)
		return 1;
	mutex_enter(&hp->host_mtx);
	// The register also holds the LED and high-speed bits, so only the width bits are replaced.
	// One-bit mode has no bit of its own: it is both width bits clear. The 8-bit flag differs on
	// enhanced controllers.
	uint8_t reg = rd1(hp, SDHC_HOST_CTL);
	if (enhanced(hp)) {
		reg &= (uint8_t)~(SDHC_4BIT_MODE | SDHC_ESDHC_8BIT_MODE);
		if (width == 4)
			reg |= SDHC_4BIT_MODE;
		else if (width == 8)
			reg |= SDHC_ESDHC_8BIT_MODE;
	} else {
		reg &= (uint8_t)~SDHC_4BIT_MODE;
		if (width == 4)
			reg |= SDHC_4BIT_MODE;
		else if (width == 8)
			reg |= SDHC_8BIT_MODE;
		if (width != 8)
			reg &= (uint8_t)~SDHC_8BIT_MODE;
	}
	wr1(hp, SDHC_HOST_CTL, reg);
	mutex_exit(&hp->host_mtx);
	return 0;
}

// Accepts the request and changes nothing.
int
sdhc_bus_rod(sdmmc_chipset_handle_t, int)
{
	return 0;
}

// Takes the wanted bits (and the error bit) from the accumulated status,
// waiting up to ticks for them; 0 on an error or the time limit.
int
sdhc_wait_intr(struct sdhc_host *hp, int mask, int ticks)
{
	// Errors are awaited along with the wanted bits, so a recorded one ends the wait early.
	mask |= SDHC_ERROR_INTERRUPT;
	mutex_enter(&hp->intr_mtx);
	int status = hp->intr_status & mask;
	// The condition variable also announces bits this caller didn't ask for, hence the loop. Each
	// such wake-up starts another wait of the full ticks.
	while (status == 0) {
		if (cv_timedwait(&hp->intr_cv, &hp->intr_mtx, ticks) == EWOULDBLOCK) {
			// Running out of time is turned into an error, so it goes through the same recovery
			// below.
			status |= SDHC_ERROR_INTERRUPT;
			break;
		}
		status = hp->intr_status & mask;
	}
	// Only the bits taken are removed. If transfer complete arrives together with command
	// complete, it stays behind for the later wait in transfer_data.
	hp->intr_status &= (uint16_t)~status;
	if ((status & SDHC_ERROR_INTERRUPT) || hp->intr_error_status != 0) {
		hp->intr_error_status = 0;
		hp->intr_status &= (uint16_t)~SDHC_ERROR_INTERRUPT;
		// Resetting the command and data circuits frees them from the failed command, whose
		// inhibit bits could otherwise hold up the next one.
		if (!enhanced(hp))
			(void)sdhc_soft_reset(hp, SDHC_RESET_DAT | SDHC_RESET_CMD);
		status = 0;
	}
	mutex_exit(&hp->intr_mtx);
	return status;
}

void
pio_read(struct sdhc_host *hp, uint8_t *p, int n)
{
	// For an aligned buffer of 10 bytes this loop takes two words; the loop below reads a third
	// and keeps two bytes of it.
	while (n >= 4 && ((uintptr_t)p & 3) == 0) {
		const uint32_t w = rd4(hp, SDHC_DATA);
		memcpy(p, &w, 4);
		p += 4;
		n -= 4;
	}
	// A tail (or an unaligned buffer) goes a word at a time through a
	// copy: the 32-bit controllers take no narrow data-port accesses.
	while (n > 0) {
		const uint32_t w = rd4(hp, SDHC_DATA);
		const int k = MIN(n, 4);
		memcpy(p, &w, (size_t)k);
		p += k;
		n -= k;
	}
}

void
pio_write(struct sdhc_host *hp, const uint8_t *p, int n)
{
	while (n > 0) {
		// Starting from zero means the unused bytes of a short last word go out as 0: six bytes
		// take two words, the second ending in two zero bytes.
		uint32_t w = 0;
		const int k = MIN(n, 4);
		memcpy(&w, p, (size_t)k);
		wr4(hp, SDHC_DATA, w);
		p += k;
		n -= k;
	}
}

// Moves the data block by block, each after its own buffer-ready interrupt, and then waits for the
// transfer to end. Each interrupt wait lasts hz ticks, one second. Every failure comes back as
// ETIMEDOUT, whatever its cause.
int
transfer_data(struct sdhc_host *hp, struct sdmmc_command *cmd)
{
	const bool reading = (cmd->c_flags & SCF_CMD_READ) != 0;
	const uint16_t ready = reading ? SDHC_BUFFER_READ_READY : SDHC_BUFFER_WRITE_READY;
	const uint32_t enable = reading ? SDHC_BUFFER_READ_ENABLE : SDHC_BUFFER_WRITE_ENABLE;
	const int blklen = MIN(cmd->c_datalen, cmd->c_blklen);
	uint8_t *p = (uint8_t *)cmd->c_data;
	int left = cmd->c_datalen;
	while (left > 0) {
		mutex_enter(&hp->intr_mtx);
		uint16_t nsig = rd2(hp, SDHC_NINTR_SIGNAL_EN);
		mutex_exit(&hp->intr_mtx);
		if (acc32(hp))
			wr4(hp, SDHC_NINTR_SIGNAL_EN,
			    (rd4(hp, SDHC_NINTR_SIGNAL_EN) & 0xFFFF0000u) | (uint16_t)(nsig | ready));
		else
			wr2(hp, SDHC_NINTR_SIGNAL_EN, (uint16_t)(nsig | ready));
		if (!sdhc_wait_intr(hp, ready, hz))
			return ETIMEDOUT;
		int i;
		// The data port is touched only once the present-state register agrees that the buffer is
		// open; it gets ten polls of 10 ms.
		for (i = 0; i < 10; i++) {
			if (rd4(hp, SDHC_PRESENT_STATE) & enable)
				break;
			delay(10000);
		}
		if (i == 10)
			return ETIMEDOUT;
		const int n = MIN(left, blklen);
		if (reading)
			pio_read(hp, p, n);
		else
			pio_write(hp, p, n);
		p += n;
		left -= n;
	}
	// An emptied or filled buffer is not yet the end: the last written block may still be on its
	// way to the card.
	if (!sdhc_wait_intr(hp, SDHC_TRANSFER_COMPLETE, hz))
		return ETIMEDOUT;
	return 0;
}

// Runs one command to completion, sleeping as needed. Errors go to c_error and the response to
// c_resp, and SCF_ITSDONE is set on every path. Bad data sizes are turned away before any register
// is written.
void
sdhc_exec_command(sdmmc_chipset_handle_t sch, struct sdmmc_command *cmd)
{
	struct sdhc_host *hp = (struct sdhc_host *)sch;
	uint16_t mode = 0, blksize = 0, blkcount = 0;
	if (cmd->c_datalen > 0) {
		blksize = (uint16_t)MIN(cmd->c_datalen, cmd->c_blklen);
		// Only whole blocks can be programmed. With 512-byte blocks, 1024 bytes make two and 700
		// are refused, while 100 bytes become a single 100-byte block. The zero test comes first
		// because it protects the remainder operation.
		if (blksize == 0 || cmd->c_datalen % blksize != 0) {
			aprint_error_dev(hp->sc->sc_dev, "data not a multiple of %u bytes\n",
			    (u_int)blksize);
			cmd->c_error = EINVAL;
			goto done;
		}
		const int n = cmd->c_datalen / blksize;
		if (n > (int)SDHC_MAX_BLOCKS) {
			aprint_error_dev(hp->sc->sc_dev, "too much data\n");
			cmd->c_error = EINVAL;
			goto done;
		}
		blkcount = (uint16_t)n;
		if (cmd->c_flags & SCF_CMD_READ)
			mode |= SDHC_READ_MODE;
		// For more than one block the controller sends the stop command (CMD12) itself, which
		// sdhc_host_found announces to the bus as SMC_CAPS_AUTO_STOP.
		mode |= n > 1 ? (uint16_t)(SDHC_BLOCK_COUNT_ENABLE | SDHC_AUTO_CMD12_ENABLE |
		    SDHC_MULTI_BLOCK_MODE) : (uint16_t)SDHC_BLOCK_COUNT_ENABLE;
	}
	{
		uint16_t command = (uint16_t)((cmd->c_opcode & 0x3F) << SDHC_COMMAND_INDEX_SHIFT);
		if (cmd->c_flags & SCF_RSP_CRC)
			command |= SDHC_CRC_CHECK_ENABLE;
		if (cmd->c_flags & SCF_RSP_IDX)
			command |= SDHC_INDEX_CHECK_ENABLE;
		if (cmd->c_datalen > 0)
			command |= SDHC_DATA_PRESENT_SELECT;
		// The length flags count only if a response is expected at all, and a 136-bit response
		// takes precedence over the busy check.
		if (!(cmd->c_flags & SCF_RSP_PRESENT))
			command |= SDHC_NO_RESPONSE;
		else if (cmd->c_flags & SCF_RSP_136)
			command |= SDHC_RESP_LEN_136;
		else if (cmd->c_flags & SCF_RSP_BSY)
			command |= SDHC_RESP_LEN_48_CHK_BUSY;
		else
			command |= SDHC_RESP_LEN_48;

		int i;
		// Both the command and the data line must be free, even for a command without data. After
		// about 100 ms the command is given up without having been issued.
		for (i = 0; i < 10; i++) {
			if (!(rd4(hp, SDHC_PRESENT_STATE) &
			    (SDHC_CMD_INHIBIT_CMD | SDHC_CMD_INHIBIT_DAT)))
				break;
			delay(10000);
		}
		if (i == 10) {
			cmd->c_error = ETIMEDOUT;
			goto done;
		}
		mutex_enter(&hp->host_mtx);
		if (!enhanced(hp))
			set1(hp, SDHC_HOST_CTL, SDHC_LED_ON);
		// Writing the command register starts the command, so everything else must be loaded
		// before it. With 32-bit access it shares a word with the transfer mode, and the two go in
		// a single write: a merged narrow write of the mode would write the command half as well.
		if (acc32(hp)) {
			wr4(hp, SDHC_BLOCK_SIZE, (uint32_t)blkcount << 16 | blksize);
			wr4(hp, SDHC_ARGUMENT, cmd->c_arg);
			wr4(hp, SDHC_TRANSFER_MODE, (uint32_t)command << 16 | mode);
		} else {
			wr2(hp, SDHC_TRANSFER_MODE, mode);
			wr2(hp, SDHC_BLOCK_SIZE, blksize);
			if (blkcount > 1)
				wr2(hp, SDHC_BLOCK_COUNT, blkcount);
			wr4(hp, SDHC_ARGUMENT, cmd->c_arg);
			wr2(hp, SDHC_COMMAND, command);
		}
		mutex_exit(&hp->host_mtx);
	}
	if (!sdhc_wait_intr(hp, SDHC_COMMAND_COMPLETE, hz)) {
		cmd->c_error = ETIMEDOUT;
		goto led;
	}
	if (cmd->c_flags & SCF_RSP_PRESENT) {
		// A 136-bit response fills all four words, lowest register first; any other response sets
		// only c_resp[0].
		if (cmd->c_flags & SCF_RSP_136)
			for (int i = 0; i < 4; i++)
				cmd->c_resp[i] = rd4(hp, SDHC_RESPONSE + 4 * (bus_size_t)i);
		else
			cmd->c_resp[0] = rd4(hp, SDHC_RESPONSE);
	}
	if (cmd->c_datalen > 0)
		cmd->c_error = transfer_data(hp, cmd);
// A command that timed out comes here too, since the LED was lit before it was issued. Failures
// before that point jump straight to done.
led:
	if (!(hp->sc->sc_flags & (SDHC_FLAG_NO_LED_ON | SDHC_FLAG_ENHANCED))) {
		mutex_enter(&hp->host_mtx);
		clr1(hp, SDHC_HOST_CTL, SDHC_LED_ON);
		mutex_exit(&hp->host_mtx);
	}
done:
	cmd->c_flags |= SCF_ITSDONE;
}

// The signal is switched on after the status bit and off before it, so the interrupt line opens
// last and closes first. Enhanced controllers ignore the request.
void
sdhc_card_enable_intr(sdmmc_chipset_handle_t sch, int on)
{
	struct sdhc_host *hp = (struct sdhc_host *)sch;
	if (enhanced(hp))
		return;
	mutex_enter(&hp->host_mtx);
	if (on) {
		set2(hp, SDHC_NINTR_STATUS_EN, SDHC_CARD_INTERRUPT);
		set2(hp, SDHC_NINTR_SIGNAL_EN, SDHC_CARD_INTERRUPT);
	} else {
		clr2(hp, SDHC_NINTR_SIGNAL_EN, SDHC_CARD_INTERRUPT);
		clr2(hp, SDHC_NINTR_STATUS_EN, SDHC_CARD_INTERRUPT);
	}
	mutex_exit(&hp->host_mtx);
}

// Counterpart of the masking in sdhc_intr: once the card has been served, its interrupt status is
// enabled again and the next card interrupt can come through.
void
sdhc_card_intr_ack(sdmmc_chipset_handle_t sch)
{
	struct sdhc_host *hp = (struct sdhc_host *)sch;
	if (enhanced(hp))
		return;
	mutex_enter(&hp->host_mtx);
	set2(hp, SDHC_NINTR_STATUS_EN, SDHC_CARD_INTERRUPT);
	mutex_exit(&hp->host_mtx);
}

} // namespace

// The initialisers are positional, so their order has to follow the members of struct
// sdmmc_chip_functions.
const struct sdmmc_chip_functions sdhc_functions = {
	sdhc_host_reset, sdhc_host_ocr, sdhc_host_maxblklen, sdhc_card_detect,
	sdhc_write_protect, sdhc_bus_power, sdhc_bus_clock, sdhc_bus_width,
	sdhc_bus_rod, sdhc_exec_command, sdhc_card_enable_intr, sdhc_card_intr_ack,
};

namespace {

// Takes the host out of the table and frees it. The last entry fills the gap, so order isn't kept:
// removing the first of three moves the third into its place. No thread may still be waiting on
// intr_cv or holding either mutex.
void
drop_host(struct sdhc_softc *sc, struct sdhc_host *hp)
{
	for (int i = 0; i < sc->sc_nhosts; i++)
		if (sc->sc_host[i] == hp) {
			sc->sc_host[i] = sc->sc_host[sc->sc_nhosts - 1];
			sc->sc_nhosts--;
			break;
		}
	cv_destroy(&hp->intr_cv);
	mutex_destroy(&hp->intr_mtx);
	mutex_destroy(&hp->host_mtx);
	kmem_free(hp, sizeof(*hp));
}

} // namespace

int
sdhc_host_found(struct sdhc_softc *sc, bus_space_tag_t iot, bus_space_handle_t ioh,
    bus_size_t iosize)
{
	struct sdhc_host *hp = (struct sdhc_host *)kmem_zalloc(sizeof(*hp), KM_SLEEP);
	if (hp == nullptr) {
		aprint_error_dev(sc->sc_dev, "couldn't alloc memory (sdhc host)\n");
		return 1;
	}
	// Checked before the slot enters the table, so the record itself is all there is to give back.
	if (sc->sc_nhosts >= (int)SDHC_MAX_HOSTS) {
		kmem_free(hp, sizeof(*hp));
		return 1;
	}
	if (sc->sc_host == nullptr)
		sc->sc_host = (struct sdhc_host **)kmem_zalloc(
		    SDHC_MAX_HOSTS * sizeof(struct sdhc_host *), KM_SLEEP);
	sc->sc_host[sc->sc_nhosts++] = hp;
	hp->sc = sc;
	hp->iot = iot;
	hp->ioh = ioh;
	hp->ios = iosize;
	hp->dmat = sc->sc_dmat;
	mutex_init(&hp->host_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	mutex_init(&hp->intr_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	cv_init(&hp->intr_cv, "sdhcintr");

	// The low byte is the specification version, the high byte the revision printed below: 0x1202
	// splits into version byte 0x02 and rev. 18.
	const uint16_t version = rd2(hp, SDHC_HOST_CTL_VERSION);
	hp->specver = version & 0xFF;
	aprint_normal_dev(sc->sc_dev, "SD Host Specification ");
	switch (hp->specver) {
	case SDHC_SPEC_VERS_100:
		aprint_normal("1.0");
		break;
	case SDHC_SPEC_VERS_200:
		aprint_normal("2.0");
		break;
	case SDHC_SPEC_VERS_300:
		aprint_normal("3.0");
		break;
	default:
		aprint_normal("unknown version(0x%x)", (u_int)hp->specver);
		break;
	}
	aprint_normal(", rev.%u\n", (u_int)(version >> 8));
	(void)sdhc_host_reset(hp);

	// With SDHC_FLAG_HOSTCAPS the capabilities come from the softc and the register is not read.
	const uint32_t caps = (sc->sc_flags & SDHC_FLAG_HOSTCAPS) ? sc->sc_caps :
	    rd4(hp, SDHC_CAPABILITIES);
	// The field counts MHz and clkbase is in kHz, so a field of 50 becomes 50000. Version 3.0
	// hosts have eight bits here, older ones six.
	if (hp->specver == SDHC_SPEC_VERS_300)
		hp->clkbase = ((caps >> SDHC_BASE_FREQ_SHIFT) & 0xFF) * 1000;
	else
		hp->clkbase = ((caps >> SDHC_BASE_FREQ_SHIFT) & 0x3F) * 1000;
	// A zero field means the controller doesn't tell its clock; the value in the softc is then
	// used, and if that is 0 too the slot is given up.
	if (hp->clkbase == 0)
		hp->clkbase = sc->sc_clkbase;
	if (hp->clkbase == 0) {
		aprint_error_dev(sc->sc_dev, "unknown base clock frequency\n");
		goto err;
	}
	if (hp->clkbase < 10000 || hp->clkbase > 10000 * 256) {
		aprint_error_dev(sc->sc_dev, "base clock frequency out of range: %u MHz\n",
		    hp->clkbase / 1000);
		goto err;
	}
	wr1(hp, SDHC_TIMEOUT_CTL, SDHC_TIMEOUT_MAX);
	if (caps & SDHC_VOLTAGE_SUPP_1_8V)
		hp->ocr |= SDHC_OCR_1_8V;
	if (caps & SDHC_VOLTAGE_SUPP_3_0V)
		hp->ocr |= SDHC_OCR_3_0V;
	if (caps & SDHC_VOLTAGE_SUPP_3_3V)
		hp->ocr |= SDHC_OCR_3_3V;
	// The two-bit field selects 512, 1024, 2048 or 4096 bytes.
	hp->maxblklen = 512 << ((caps >> SDHC_MAX_BLK_LEN_SHIFT) & 3);
	{
		struct sdmmcbus_attach_args saa;
		memset(&saa, 0, sizeof(saa));
		saa.saa_busname = "sdmmc";
		saa.saa_sct = &sdhc_functions;
		saa.saa_sch = hp;
		saa.saa_dmat = hp->dmat;
		// Outside the CGM case, the lowest rate follows from the largest division
		// sdhc_clock_divisor can encode: 2 * 128 * 16 = 4096 with DVS, 1023 for version 3.0 and
		// 256 for older hosts.
		if (sc->sc_flags & SDHC_FLAG_HAVE_CGM)
			saa.saa_clkmin = hp->clkbase / 0x7FE00;
		else if (sc->sc_flags & SDHC_FLAG_HAVE_DVS)
			saa.saa_clkmin = hp->clkbase / 4096;
		else if (hp->specver == SDHC_SPEC_VERS_300)
			saa.saa_clkmin = hp->clkbase / 1023;
		else
			saa.saa_clkmin = hp->clkbase / 256;
		saa.saa_clkmax = hp->clkbase;
		saa.saa_caps = SMC_CAPS_4BIT_MODE | SMC_CAPS_AUTO_STOP;
		if (sc->sc_flags & SDHC_FLAG_8BIT_MODE)
			saa.saa_caps |= SMC_CAPS_8BIT_MODE;
		if (caps & SDHC_HIGH_SPEED_SUPP)
			saa.saa_caps |= SMC_CAPS_SD_HIGHSPEED;
		// The pointer is null until the bus has attached, and stays so if none does, which is why
		// sdhc_intr and sdhc_detach test it.
		hp->sdmmc = config_found_ia(sc->sc_dev, "sdmmcbus", &saa, nullptr);
	}
	return 0;
err:
	drop_host(sc, hp);
	return 1;
}

// Serves every slot of the controller in one call and returns 1 if at least one had something
// pending. Sleeping commands are woken through intr_cv; card changes and card interrupts are
// passed to the bus.
int
sdhc_intr(void *arg)
{
	struct sdhc_softc *sc = (struct sdhc_softc *)arg;
	int done = 0;
	for (int h = 0; h < sc->sc_nhosts; h++) {
		struct sdhc_host *hp = sc->sc_host[h];
		uint16_t status, error = 0;
		if (acc32(hp)) {
			const uint32_t both = rd4(hp, SDHC_NINTR_STATUS);
			status = (uint16_t)both;
			error = (uint16_t)(both >> 16);
			// The summary bit is derived from the error half, so the code below can treat both
			// access widths alike.
			if (error != 0)
				status |= SDHC_ERROR_INTERRUPT;
		} else {
			status = rd2(hp, SDHC_NINTR_STATUS);
			if (status & SDHC_ERROR_INTERRUPT)
				error = rd2(hp, SDHC_EINTR_STATUS);
		}
		if (!(status & SDHC_NINTR_STATUS_MASK_ALL))
			continue;
		done = 1;
		// Status bits are cleared by writing 1 to them. Writing back exactly what was read leaves
		// an event that came in since then pending for the next interrupt.
		wr_intr_pair(hp, SDHC_NINTR_STATUS, status, error);
		mutex_enter(&hp->intr_mtx);
		// A command or data time-out is recorded in both words, so the waiter wakes and
		// sdhc_wait_intr returns 0.
		if (error & (SDHC_CMD_TIMEOUT_ERROR | SDHC_DATA_TIMEOUT_ERROR)) {
			hp->intr_error_status |= error;
			hp->intr_status |= status;
			cv_broadcast(&hp->intr_cv);
		}
		if (status & (SDHC_CARD_INSERTION | SDHC_CARD_REMOVAL)) {
			if (hp->sdmmc != nullptr)
				sdmmc_needs_discover(hp->sdmmc);
		}
		if (status & SDHC_WAKE_BITS) {
			hp->intr_status |= status;
			cv_broadcast(&hp->intr_cv);
		}
		mutex_exit(&hp->intr_mtx);
		if ((status & SDHC_CARD_INTERRUPT) && !enhanced(hp)) {
			// The card holds its interrupt until it has been served, so without this mask the
			// handler would be entered again at once. sdhc_card_intr_ack lifts it.
			clr2(hp, SDHC_NINTR_STATUS_EN, SDHC_CARD_INTERRUPT);
			if (hp->sdmmc != nullptr)
				sdmmc_card_intr(hp->sdmmc);
		}
		// The buffer-ready signals are asked for one block at a time.
		if (acc32(hp) && (status & (SDHC_BUFFER_READ_READY | SDHC_BUFFER_WRITE_READY)))
			wr4(hp, SDHC_NINTR_SIGNAL_EN, rd4(hp, SDHC_NINTR_SIGNAL_EN) &
			    ~(uint32_t)(SDHC_BUFFER_READ_READY | SDHC_BUFFER_WRITE_READY));
		else if (status & (SDHC_BUFFER_READ_READY | SDHC_BUFFER_WRITE_READY))
			clr2(hp, SDHC_NINTR_SIGNAL_EN,
			    SDHC_BUFFER_READ_READY | SDHC_BUFFER_WRITE_READY);
	}
	return done;
}

int
sdhc_detach(struct sdhc_host *hp, int flags)
{
	int rv = 0;
	if (hp->sdmmc != nullptr)
		rv = config_detach(hp->sdmmc, flags);
	drop_host(hp->sc, hp);
	return rv;
}

// Saves the start of each slot's register space a byte at a time into regs, where sdhc_resume
// expects it.
bool
sdhc_suspend(device_t dev)
{
	struct sdhc_softc *sc = (struct sdhc_softc *)device_private(dev);
	for (int h = 0; h < sc->sc_nhosts; h++) {
		struct sdhc_host *hp = sc->sc_host[h];
		for (bus_size_t i = 0; i < sizeof(hp->regs); i++)
			hp->regs[i] = rd1(hp, i);
	}
	return true;
}

bool
sdhc_resume(device_t dev)
{
	struct sdhc_softc *sc = (struct sdhc_softc *)device_private(dev);
	for (int h = 0; h < sc->sc_nhosts; h++) {
		struct sdhc_host *hp = sc->sc_host[h];
		(void)sdhc_host_reset(hp);
		// The saved bytes go in after the reset, which would otherwise wipe them out again.
		for (bus_size_t i = 0; i < sizeof(hp->regs); i++)
			wr1(hp, i, hp->regs[i]);
	}
	return true;
}

// Reset errors are ignored and the result is always true, so a slot that doesn't respond can't
// keep the others from being reset.
bool
sdhc_shutdown(device_t dev, int)
{
	struct sdhc_softc *sc = (struct sdhc_softc *)device_private(dev);
	for (int h = 0; h < sc->sc_nhosts; h++)
		(void)sdhc_host_reset(sc->sc_host[h]);
	return true;
}
