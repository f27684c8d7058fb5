// NVM words through every access kind on the controller model (Microwire
// and SPI clocked bit by bit, EERD, the ICH flash), the commands that
// reached the part, the checksum, the firmware semaphores with what a
// held one costs, and the routines that talk to management firmware.
#include "sys/param.h"
#include "sys/systm.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

// One way of reaching the NVM: the part the model plays, and the chip type and flags the driver is
// given for it. The flags are set by hand through twm_make, since no attachment runs here to find
// them.
struct nvm_kind {
	const char *what;
	unsigned product, kind;
	int addrbits, chip;
	// For eecd_extra ~0u means that the model's own EECD setting stays. Zero cannot mean that,
	// because the flash rows set it as a real value.
	uint32_t flags, eecd_extra;
	// It is added to the expected words: word 0 is 0x0e00 in bank 0 and 0x1e00 in bank 1, so the
	// value read shows which bank was used.
	uint16_t bank_add;	// the flash bank the read must come from
};

const nvm_kind kinds[] = {
	{"82544 Microwire, 6 bits", 0x1008, TWM_UWIRE, 6, WM_CHIP_82544, 0, 0, 0},
	{"82540 Microwire, 8 bits", 0x100E, TWM_UWIRE, 8, WM_CHIP_82540,
	    WM_FLAG_EEPROM_HANDSHAKE, ~0u, 0},
	{"82541GI SPI, 8 bits", 0x1076, TWM_SPI, 8, WM_CHIP_82541_2,
	    WM_FLAG_EEPROM_HANDSHAKE | WM_FLAG_EEPROM_SPI, ~0u, 0},
	{"82571 SPI, 16 bits", 0x105E, TWM_SPI, 16, WM_CHIP_82571,
	    WM_FLAG_EEPROM_HANDSHAKE | WM_FLAG_EEPROM_SPI | WM_FLAG_EEPROM_SEMAPHORE, ~0u, 0},
	{"82575 EERD", 0x10A7, TWM_EERD, 0, WM_CHIP_82575,
	    WM_FLAG_SWFW_SYNC | WM_FLAG_EEPROM_EERD | WM_FLAG_EEPROM_SEMAPHORE, ~0u, 0},
	{"ICH9 flash, bank 0", 0x10BD, TWM_FLASHNVM, 0, WM_CHIP_ICH9,
	    WM_FLAG_SWFWHW_SYNC | WM_FLAG_EEPROM_FLASH, 0, 0},
	{"ICH9 flash, SEC1VAL: bank 1", 0x10BD, TWM_FLASHNVM, 0, WM_CHIP_ICH9,
	    WM_FLAG_SWFWHW_SYNC | WM_FLAG_EEPROM_FLASH, EECD_SEC1VAL, 0x1000},
	{"ICH10 flash, signature in bank 0", 0x10CC, TWM_FLASHNVM, 0, WM_CHIP_ICH10,
	    WM_FLAG_SWFWHW_SYNC | WM_FLAG_EEPROM_FLASH, 0, 0},
};

struct wm_softc *
make(const nvm_kind &k)
{
	struct wm_softc *sc = twm_make(k.product, k.kind, k.addrbits, k.chip, k.flags);
	if (k.eecd_extra != ~0u)
		twm_set(TWM_EECD_EXTRA, k.eecd_extra);
	return sc;
}

// Nothing left held: REQ, SWESMBI, the software NVM bit, the EXTCNF flag.
void
expect_released(struct wm_softc *sc)
{
	KT_EXPECT_EQ(CSR_READ(sc, WMREG_EECD) & EECD_EE_REQ, 0u);
	KT_EXPECT_EQ(twm_get(TWM_SWSM) & SWSM_SWESMBI, 0);
	// Only the lower half holds the driver's bits. Firmware's are in the upper half (0x10000 for
	// the NVM) and may stay set.
	KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC) & 0xffff, 0);
	KT_EXPECT_EQ(twm_get(TWM_EXTCNF) & EXTCNF_CTRL_SWFLAG, 0);
}

} // namespace

KTEST(wm_nvm, every_kind_reads_the_same_words_and_releases_the_part)
{
	twm_boot();
	for (const nvm_kind &k : kinds) {
		hw_test_note(k.what);
		struct wm_softc *sc = make(k);
		uint16_t w[3] = {0, 0, 0};
		// Three words in one call check that the address advances; the single read of word 0x21
		// below checks a start other than zero.
		KT_EXPECT_EQ(wm_read_eeprom(sc, 0, 3, w), 0);
		KT_EXPECT_EQ(w[0], (uint16_t)(0x0e00 + k.bank_add));
		KT_EXPECT_EQ(w[1], (uint16_t)(0xaa0c + k.bank_add));
		KT_EXPECT_EQ(w[2], (uint16_t)(0xccbb + k.bank_add));
		uint16_t one = 0;
		KT_EXPECT_EQ(wm_read_eeprom(sc, 0x21, 1, &one), 0);
		KT_EXPECT_EQ(one, (uint16_t)(0x2121 + k.bank_add));
		if (k.bank_add == 0)
			KT_EXPECT_EQ(wm_validate_eeprom_checksum(sc), 0);
		expect_released(sc);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
		// A read that succeeds prints nothing, so a retry or timeout message fails the test even
		// when the words are right.
		KT_EXPECT_STREQ(twm_console(), "");
	}
}

KTEST(wm_nvm, commands_on_the_wire)
{
	twm_boot();
	// SPI parts are addressed by byte, so the word number is doubled, while Microwire and EERD
	// take it as it is. Word 200 is byte 400, or 0x190: a 16-bit part gets 400, an 8-bit part gets
	// 0x90 with the ninth bit moved into the opcode, 0x03 | 0x08 = 0x0b. Words 127 (byte 0xfe) and
	// 128 (byte 0x100) lie on either side of that step.
	static const struct {
		unsigned product, kind;
		int addrbits, chip;
		uint32_t flags;
		int word;
		int64_t op, addr;
		// Zero means that the word read is not compared, as in the row for word 0x3f, where only
		// the command matters.
		uint16_t value;
	} cases[] = {
		// A 16-bit part takes the byte address whole.
		{0x105E, TWM_SPI, 16, WM_CHIP_82571, WM_FLAG_EEPROM_SPI, 200, 0x03, 400, 0xa0c8},
		// An 8-bit part carries address bit 8 in the opcode.
		{0x1076, TWM_SPI, 8, WM_CHIP_82541_2, WM_FLAG_EEPROM_SPI, 128, 0x0b, 0x00, 0xa080},
		{0x1076, TWM_SPI, 8, WM_CHIP_82541_2, WM_FLAG_EEPROM_SPI, 127, 0x03, 0xfe, 0xa07f},
		{0x1076, TWM_SPI, 8, WM_CHIP_82541_2, WM_FLAG_EEPROM_SPI, 200, 0x0b, 0x90, 0xa0c8},
		{0x100E, TWM_UWIRE, 8, WM_CHIP_82540, 0, 200, 0x6, 200, 0xa0c8},
		{0x1008, TWM_UWIRE, 6, WM_CHIP_82544, 0, 0x3f, 0x6, 0x3f, 0},
		{0x10A7, TWM_EERD, 0, WM_CHIP_82575, WM_FLAG_EEPROM_EERD, 0x1b, 0xee, 0x1b, 0x1b1b},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_make(c.product, c.kind, c.addrbits, c.chip, c.flags);
		// Clearing the log makes the read's own command number 0 and the expected count 1.
		twm_clear();
		uint16_t v = 0;
		KT_EXPECT_EQ(wm_read_eeprom(sc, c.word, 1, &v), 0);
		KT_EXPECT_EQ(twm_get(TWM_CMDS), 1);
		// The model packs a command as opcode in the upper 32 bits and address in the lower. The
		// field op is 64 bits wide so that the shift by 32 is defined.
		KT_EXPECT_EQ(twm_cmd(0), c.op << 32 | c.addr);
		if (c.value != 0)
			KT_EXPECT_EQ(v, c.value);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_nvm, checksum_wraps_at_sixteen_bits)
{
	twm_boot();
	struct wm_softc *sc = twm_make(0x1076, TWM_SPI, 8, WM_CHIP_82541_2, WM_FLAG_EEPROM_SPI);
	// Words 0-2 (the address) sum to 0x184c7: with word 3 at 0x35f3 and
	// the rest zero the plain sum is 0x1baba.
	for (unsigned i = 3; i < 0x40; i++)
		twm_word(i, 0);
	twm_word(3, 0x35f3);
	// The sum needs 17 bits, and the check has to drop the carry and compare 0xbaba. A sum kept in
	// a wider type would refuse this NVM.
	KT_EXPECT_EQ(0x0e00 + 0xaa0c + 0xccbb + 0x35f3, 0x1baba);
	KT_EXPECT_EQ(wm_validate_eeprom_checksum(sc), 0);
	twm_word(3, 0x35f4);
	// One more in word 3 makes the sum 0xbabb, which has to be refused.
	KT_EXPECT_EQ(wm_validate_eeprom_checksum(sc), 1);
	// Word 0x40 is outside the sum.
	twm_word(3, 0x35f3);
	twm_word(0x40, 0x1234);
	// Had word 0x40 been counted, the sum would be 0xbaba + 0x1234 = 0xccee and the check would
	// fail.
	KT_EXPECT_EQ(wm_validate_eeprom_checksum(sc), 0);
}

KTEST(wm_nvm, held_resources_fail_the_read_after_their_waits)
{
	static const struct {
		const char *what;
		unsigned product, kind;
		int addrbits, chip;
		uint32_t flags;
		// The model setting that makes the resource unavailable, and the value it is given before
		// the read.
		unsigned field;
		uint32_t value;
		uint64_t waited_us;	// at least; at most 1 % more
		const char *msg1, *msg2;
	} cases[] = {
		{"firmware holds the NVM bit", 0x10A7, TWM_EERD, 0, WM_CHIP_82575,
		    WM_FLAG_SWFW_SYNC | WM_FLAG_EEPROM_EERD | WM_FLAG_EEPROM_SEMAPHORE,
		    TWM_SW_FW_SYNC, 0x10000, 1000000,
		    "wm0: failed to get swfw semaphore mask 0x1 swfw 0x10000\n",
		    "wm0: wm_acquire_eeprom: failed to get semaphore\n"},
		{"firmware holds SWSM", 0x105E, TWM_SPI, 16, WM_CHIP_82571,
		    WM_FLAG_EEPROM_SPI | WM_FLAG_EEPROM_SEMAPHORE | WM_FLAG_EEPROM_HANDSHAKE,
		    TWM_FW_SWSM, 1, 1001 * 50,
		    "wm0: could not acquire EEPROM GNT\n",
		    "wm0: wm_acquire_eeprom: failed to get semaphore\n"},
		{"no grant", 0x100E, TWM_UWIRE, 8, WM_CHIP_82540, WM_FLAG_EEPROM_HANDSHAKE,
		    TWM_NO_GNT, 1, 1000 * 5, "wm0: could not acquire EEPROM GNT\n", ""},
		{"firmware holds the flash flag", 0x10BD, TWM_FLASHNVM, 0, WM_CHIP_ICH9,
		    WM_FLAG_SWFWHW_SYNC | WM_FLAG_EEPROM_FLASH, TWM_FW_EXTCNF, 1, 1000000,
		    "wm0: failed to get swfwhw semaphore ext_ctrl 0x0\n",
		    "wm0: wm_read_eeprom_ich8: failed to get semaphore\n"},
		{"SPI part always busy", 0x1076, TWM_SPI, 8, WM_CHIP_82541_2,
		    // 1000 status polls, each 5 us apart and 80 us of clocking.
		    WM_FLAG_EEPROM_SPI, TWM_SPI_BUSY, 1000000, 2 + 1000 * (5 + 80),
		    "wm0: EEPROM failed to become ready\n", ""},
	};
	twm_boot();
	for (const auto &c : cases) {
		hw_test_note(c.what);
		twm_console_reset();
		struct wm_softc *sc = twm_make(c.product, c.kind, c.addrbits, c.chip, c.flags);
		twm_set(c.field, c.value);
		twm_clear();
		// The wait is taken as a difference, so time the model has counted before the read does
		// not matter.
		const uint64_t before = twm_waited_us;
		// A pattern other than zero, so that a failed read which still stored a zero would be
		// noticed.
		uint16_t v = 0x5555;
		KT_EXPECT_EQ(wm_read_eeprom(sc, 0, 1, &v), 1);
		const uint64_t waited = twm_waited_us - before;
		KT_EXPECT_GE(waited, c.waited_us);
		// The upper limit catches a loop that runs too long or is entered twice. For the busy SPI
		// part the least is 2 + 1000 * 85 = 85002 us and the most 85002 + 850 = 85852 us.
		KT_EXPECT_LE(waited, c.waited_us + c.waited_us / 100);
		KT_EXPECT(twm_console_has(c.msg1));
		KT_EXPECT(twm_console_has(c.msg2));
		// Nothing was read; nothing is left held.
		KT_EXPECT_EQ(v, 0x5555);
		KT_EXPECT_EQ(twm_get(TWM_CMDS), 0);
		// Giving up half way has to undo the steps already taken: a request, semaphore bit or flag
		// left set would still claim the part after the read has returned.
		KT_EXPECT_EQ(CSR_READ(sc, WMREG_EECD) & EECD_EE_REQ, 0u);
		KT_EXPECT_EQ(twm_get(TWM_SWSM) & SWSM_SWESMBI, 0);
		// In the first row firmware's own 0x10000 is still set at this point, so only the driver's
		// half is tested.
		KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC) & 0xffff, 0);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_nvm, busy_spi_part_is_waited_for)
{
	twm_boot();
	struct wm_softc *sc = twm_make(0x1076, TWM_SPI, 8, WM_CHIP_82541_2, WM_FLAG_EEPROM_SPI);
	// Three is far below the 1000 status polls the driver allows, so the read has to go through
	// without a message; the 1000000 used above outlasts them.
	twm_set(TWM_SPI_BUSY, 3);
	uint16_t v = 0;
	KT_EXPECT_EQ(wm_read_eeprom(sc, 1, 1, &v), 0);
	KT_EXPECT_EQ(v, 0xaa0c);
	KT_EXPECT_STREQ(twm_console(), "");
}

KTEST(wm_nvm, flash_banks_by_signature)
{
	twm_boot();
	// Bank 0's signature byte (0x27) fails the 10b test: bank 1 is read.
	struct wm_softc *sc = twm_make(0x10EA, TWM_FLASHNVM, 0, WM_CHIP_PCH,
	    WM_FLAG_SWFWHW_SYNC | WM_FLAG_EEPROM_FLASH);
	// A bank is valid when the top two bits of its signature byte are 10b. 0xc0 has 11b there, and
	// the 0x40 written to bank 1 further down has 01b, so the test covers a wrong value of either
	// bit.
	twm_flash(0x27, 0xc0);
	uint16_t v = 0;
	KT_EXPECT_EQ(wm_read_eeprom(sc, 1, 1, &v), 0);
	// Word 1 is 0xaa0c in bank 0 and 0x1000 higher in bank 1, so 0xba0c can only have come from
	// the second.
	KT_EXPECT_EQ(v, 0xba0c);
	// Neither bank valid: every read fails with both messages.
	twm_flash(2 * 2048 + 0x27, 0x40);
	v = 0x5555;
	KT_EXPECT_EQ(wm_read_eeprom(sc, 1, 1, &v), 1);
	KT_EXPECT_EQ(v, 0x5555);
	KT_EXPECT(twm_console_has("wm0: EEPROM not present\n"));
	KT_EXPECT(twm_console_has("wm0: wm_read_eeprom_ich8: failed to detect NVM bank\n"));
	// The checksum is built from NVM reads, so it has to report their failure and not judge a sum
	// of words it never got.
	KT_EXPECT_EQ(wm_validate_eeprom_checksum(sc), 1);
	// The error return for a missing bank has to leave the flash flag clear as well.
	KT_EXPECT_EQ(twm_get(TWM_EXTCNF) & EXTCNF_CTRL_SWFLAG, 0);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_nvm, invalid_nvm_fails_without_touching_the_part)
{
	twm_boot();
	struct wm_softc *sc = twm_make(0x1076, TWM_SPI, 8, WM_CHIP_82541_2,
	    WM_FLAG_EEPROM_SPI | WM_FLAG_EEPROM_HANDSHAKE | WM_FLAG_EEPROM_INVALID);
	uint16_t v = 0;
	KT_EXPECT_EQ(wm_read_eeprom(sc, 0, 1, &v), 1);
	// The part has the handshake flag, so even the start of an acquisition would have written the
	// request bit to EECD. No write at all shows that the invalid flag is tested first.
	KT_EXPECT_EQ(twm_get(TWM_EECD_WRITES), 0);
	KT_EXPECT_EQ(twm_get(TWM_CMDS), 0);
	KT_EXPECT_EQ(wm_validate_eeprom_checksum(sc), 1);
}

KTEST(wm_nvm, spi_address_width_from_eecd)
{
	twm_boot();
	static const struct {
		uint32_t eecd;
		int bits;
	} cases[] = {{EECD_EE_TYPE | EECD_EE_ABITS, 16}, {EECD_EE_TYPE, 8}};
	for (const auto &c : cases) {
		// The flags start at zero and the model is made with 8 address bits, so both the SPI flag
		// and the width of 16 have to come from wm_set_spiaddrbits reading EECD.
		struct wm_softc *sc = twm_make(0x1076, TWM_SPI, 8, WM_CHIP_82541_2, 0);
		twm_set(TWM_EECD_EXTRA, c.eecd);
		wm_set_spiaddrbits(sc);
		KT_EXPECT_EQ(sc->sc_nvm_addrbits, c.bits);
		KT_EXPECT(sc->sc_flags & WM_FLAG_EEPROM_SPI);
	}
}

KTEST(wm_nvm, swfwhw_flag_taken_twice_succeeds_at_once)
{
	twm_boot();
	struct wm_softc *sc = twm_make(0x10BD, TWM_FLASHNVM, 0, WM_CHIP_ICH9,
	    WM_FLAG_SWFWHW_SYNC | WM_FLAG_EEPROM_FLASH);
	KT_EXPECT_EQ(wm_get_swfwhw_semaphore(sc), 0);
	// Taking the flag again is allowed but not counted: the single put below clears it, so an
	// inner user that puts it back also ends the outer user's hold.
	KT_EXPECT_EQ(wm_get_swfwhw_semaphore(sc), 0);
	KT_EXPECT_EQ(twm_waited_us, 0u);
	wm_put_swfwhw_semaphore(sc);
	KT_EXPECT_EQ(twm_get(TWM_EXTCNF) & EXTCNF_CTRL_SWFLAG, 0);
	// A PHY mask next to firmware's NVM bit is free.
	twm_set(TWM_SW_FW_SYNC, 0x10000);
	// Firmware's bit for a resource is the driver's shifted up by 16. The PHY mask is 0x4, so
	// 0x40000 would block it, while 0x10000 belongs to mask 0x1 and does not.
	KT_EXPECT_EQ(wm_get_swfw_semaphore(sc, SWFW_PHY1_SM), 0);
	KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC), 0x10004);
	wm_put_swfw_semaphore(sc, SWFW_PHY1_SM);
	// The put clears the driver's bit alone. Writing back zero would wipe out firmware's claim on
	// the NVM.
	KT_EXPECT_EQ(twm_get(TWM_SW_FW_SYNC), 0x10000);
}

KTEST(wm_nvm, firmware_coordination_by_chip)
{
	twm_boot();
	// The management mode sits in FWSM from bit 1 up. Mode 3 counts as managed on the 82571, 82573
	// and 80003, mode 2 on the ICH9, and the 82574 goes by CFG2 in the NVM. A reset_block of -1
	// means that a PHY reset is refused: on the 82571 because the MANC bit is set, on the ICH9
	// because FWSM_RSPCIPHY is missing. The 82541 row sets both registers and expects them to be
	// ignored.
	static const struct {
		int chip;
		unsigned product, kind;
		uint32_t fwsm, manc;
		uint16_t cfg2;
		int mng, reset_block;
	} cases[] = {
		{WM_CHIP_82571, 0x105E, TWM_EERD, 3 << 1, 0, 0, 1, 0},
		{WM_CHIP_82571, 0x105E, TWM_EERD, 2 << 1, MANC_BLK_PHY_RST_ON_IDE, 0, 0, -1},
		{WM_CHIP_82573, 0x108B, TWM_EERD, 3 << 1, 0, 0, 1, 0},
		{WM_CHIP_80003, 0x1096, TWM_EERD, 3 << 1, 0, 0, 1, 0},
		{WM_CHIP_ICH9, 0x10BD, TWM_FLASHNVM, 2 << 1 | FWSM_RSPCIPHY, 0, 0, 1, 0},
		{WM_CHIP_ICH9, 0x10BD, TWM_FLASHNVM, 3 << 1, 0, 0, 0, -1},
		{WM_CHIP_82574, 0x10D3, TWM_EERD, 0, 0, 0x2000, 1, 0},
		{WM_CHIP_82574, 0x10D3, TWM_EERD, 0, 0, 0x0400, 0, 0},
		{WM_CHIP_82541_2, 0x1076, TWM_EERD, 3 << 1, MANC_BLK_PHY_RST_ON_IDE, 0, 0, 0},
	};
	for (const auto &c : cases) {
		// The access flags have to suit the model's kind, because the 82574 rows reach CFG2
		// through a real NVM read.
		struct wm_softc *sc = twm_make(c.product, c.kind, 0, c.chip,
		    c.kind == TWM_EERD ? WM_FLAG_EEPROM_EERD
				       : WM_FLAG_SWFWHW_SYNC | WM_FLAG_EEPROM_FLASH);
		twm_set(TWM_FWSM, c.fwsm);
		twm_set(TWM_MANC, c.manc);
		twm_word(EEPROM_OFF_CFG2, c.cfg2);
		// The mode check is compared only as true or false, the reset check by its exact value.
		KT_EXPECT_EQ(wm_check_mng_mode(sc) != 0, c.mng != 0);
		KT_EXPECT_EQ(wm_check_reset_block(sc), c.reset_block);
	}
}

KTEST(wm_nvm, driver_loaded_and_manageability)
{
	twm_boot();
	static const struct {
		int chip;
		// The driver announces itself in one register at most: SWSM on the 82573, CTRL_EXT on the
		// 82571 and the PCH, and neither on the 82541.
		uint32_t swsm, ctrl_ext;	// after wm_get_hw_control
		uint32_t manc, manc2h;	// after wm_init_manageability with MANC 0x2000
	} cases[] = {
		{WM_CHIP_82573, SWSM_DRV_LOAD, 0, MANC_EN_MNG2HOST, 0x60},
		{WM_CHIP_82571, 0, CTRL_EXT_DRV_LOAD, MANC_EN_MNG2HOST, 0x60},
		{WM_CHIP_PCH, 0, CTRL_EXT_DRV_LOAD, MANC_EN_MNG2HOST, 0x60},
		{WM_CHIP_82541_2, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		// The product id is the same in all rows; the chip type passed here is what selects the
		// behaviour.
		struct wm_softc *sc = twm_make(0x1076, TWM_EERD, 0, c.chip, WM_FLAG_EEPROM_EERD);
		wm_get_hw_control(sc);
		KT_EXPECT_EQ(twm_get(TWM_SWSM), c.swsm);
		KT_EXPECT_EQ(twm_get(TWM_CTRL_EXT), c.ctrl_ext);
		// Without management nothing is released or changed.
		wm_release_hw_control(sc);
		KT_EXPECT_EQ(twm_get(TWM_SWSM), c.swsm);
		KT_EXPECT_EQ(twm_get(TWM_CTRL_EXT), c.ctrl_ext);
		twm_set(TWM_MANC, MANC_ARP_EN);
		wm_init_manageability(sc);
		// Without WM_FLAG_HAS_MANAGE the ARP bit has to survive, which shows that the routine
		// returned before writing MANC.
		KT_EXPECT_EQ(twm_get(TWM_MANC), MANC_ARP_EN);
		// With the flag set by hand, the same two calls that did nothing above now have to act, so
		// the flag alone makes the difference.
		sc->sc_flags |= WM_FLAG_HAS_MANAGE;
		wm_release_hw_control(sc);
		KT_EXPECT_EQ(twm_get(TWM_SWSM), 0);
		KT_EXPECT_EQ(twm_get(TWM_CTRL_EXT), 0);
		wm_init_manageability(sc);
		// ARP handling is taken from firmware on all four chips, so MANC_ARP_EN is gone. Passing
		// management packets to the host is turned on for the first three only, which leaves the
		// 82541 with zero in both registers.
		KT_EXPECT_EQ(twm_get(TWM_MANC), c.manc);
		KT_EXPECT_EQ(twm_get(TWM_MANC2H), c.manc2h);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}
