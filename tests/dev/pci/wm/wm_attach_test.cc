// The attachment on the model behind its PCI host: the lines a boot
// shows, the chip type by revision, the bus by STATUS and the PCI-X
// capability, the address by LAN function and NVM pointer, the board's
// properties, and the unwinding of every failed allocation.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/reboot.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

void
boot_once()
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	twm_console_reset();
}

// Maps, segments and mappings of a whole attachment: the control data's
// segment, mapping, map and load, and a map per job and per slot.
int
live_after_attach(int jobs)
{
	return 4 + jobs + WM_NRXSLOTS;
}

uint32_t
prop_u32(const char *name)
{
	uint32_t v = 0xdeadbeef;
	(void)prop_dictionary_get_uint32(twm_props(), name, &v);
	return v;
}

// SPI read commands the NVM took.
int
spi_reads()
{
	int n = 0;
	for (int i = 0; twm_cmd(i) >= 0; i++)
		n += (twm_cmd(i) >> 32) == SPI_OPC_READ;
	return n;
}

} // namespace

KTEST(wm_attach, the_i82541gi_shows_the_boot_lines)
{
	boot_once();
	struct wm_softc *sc = twm_attach_make(0x1076, TWM_SPI, 8);
	twm_stat(WMREG_COLC, 7);
	const int live0 = twm_dma_live();
	KT_ASSERT_EQ(twm_attach_run(), 0);
	static const char *const lines[] = {
		 ": Intel i82541GI 1000BASE-T Ethernet (rev. 0x00)\n",
		 "wm0: interrupting at irq 28\n",
		 "wm0: 32-bit 33MHz PCI bus\n",
		 "wm0: 256 word (8 address bits) SPI EEPROM\n",
		 "wm0: Ethernet address 00:0e:0c:aa:bb:cc\n"};
	for (const char *line : lines)
		KT_EXPECT(twm_console_has(line));
	KT_EXPECT_EQ(sc->sc_chip, WM_CHIP_82541_2);
	KT_EXPECT_EQ(prop_u32("mactype"), (uint32_t)WM_CHIP_82541_2);
	// Published before the wake-up bit and the media are known.
	KT_EXPECT_EQ(prop_u32("macflags"),
	    sc->sc_flags & ~(uint32_t)(WM_FLAG_WOL | WM_FLAG_HAS_MII));
	KT_EXPECT(sc->sc_flags & WM_FLAG_HAS_MII);
	KT_EXPECT(sc->sc_flags & WM_FLAG_EEPROM_SPI);
	KT_EXPECT(sc->sc_flags & WM_FLAG_EEPROM_HANDSHAKE);
	// Management firmware is looked for on the first 82541 only.
	KT_EXPECT(!(sc->sc_flags & WM_FLAG_ASF_FW_PRESENT));
	KT_EXPECT(!(sc->sc_flags & (WM_FLAG_EEPROM_INVALID | WM_FLAG_PCIX | WM_FLAG_PCIE)));
	KT_EXPECT_EQ(sc->sc_nvm_addrbits, 8);
	KT_EXPECT_EQ(sc->sc_bus_speed, 33);
	KT_EXPECT_EQ(sc->sc_txdesc_count, 4096);
	KT_EXPECT_EQ((int)sc->sc_ring_size, 69632);
	KT_EXPECT_EQ(sc->sc_txjob_count, 64);
	KT_EXPECT_EQ(twm_dma_live() - live0, live_after_attach(64));
	KT_EXPECT_EQ(sc->sc_rx_tail_reg, (uint32_t)WMREG_RDT);
	KT_EXPECT_EQ(sc->sc_tx_tail_reg, (uint32_t)WMREG_TDT);
	KT_EXPECT(twm_conf(PCI_COMMAND_STATUS_REG) & PCI_COMMAND_MASTER_ENABLE);
	// Read once by the attachment, so the count restarted.
	KT_EXPECT_EQ(CSR_READ(sc, WMREG_COLC), 0u);
	// Word 0x24 of the fixture (0x2424) has the wake-up bit.
	KT_EXPECT(sc->sc_flags & WM_FLAG_WOL);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_attach, a_quiet_boot_shows_the_bus_but_not_the_nvm)
{
	boot_once();
	(void)twm_attach_make(0x1076, TWM_SPI, 8);
	boothowto &= ~AB_VERBOSE;
	KT_ASSERT_EQ(twm_attach_run(), 0);
	KT_EXPECT(twm_console_has("wm0: 32-bit 33MHz PCI bus\n"));
	KT_EXPECT(twm_console_has("wm0: Ethernet address 00:0e:0c:aa:bb:cc\n"));
	KT_EXPECT(!twm_console_has("EEPROM"));
}

KTEST(wm_attach, chip_type_bus_and_nvm_by_part)
{
	boot_once();
	static const struct {
		unsigned product, kind;
		int addrbits, rev;
		uint32_t status, pcix_cmd, pcix_status;
		int rc, chip, speed;
		const char *lines[2];
		const char *absent;
	} cases[] = {
		{0x1000, TWM_UWIRE, 6, 1, 0, 0, 0, 1, WM_CHIP_82542_2_1, 0,
		 {"wm0: i82542 must be at least rev. 2\n", nullptr}, "interrupting"},
		{0x1000, TWM_UWIRE, 6, 2, 0, 0, 0, 0, WM_CHIP_82542_2_0, 33,
		 {"wm0: 64 word (6 address bits) MicroWire EEPROM\n", nullptr}, "bus\n"},
		{0x1000, TWM_UWIRE, 6, 3, 0, 0, 0, 0, WM_CHIP_82542_2_1, 33, {nullptr, nullptr}, nullptr},
		// The read byte count the command asks (4096) above what the status
		// allows (2048).
		{0x1010, TWM_UWIRE, 8, 0, STATUS_PCIX_MODE | STATUS_BUS64 | STATUS_PCIXSPD_133,
		 3u << 18, 2u << 21, 0, WM_CHIP_82546, 133,
		 {"wm0: resetting PCI-X MMRBC: 4096 -> 2048\n", "wm0: 64-bit 133MHz PCIX bus\n"},
		 nullptr},
		// The 82546GB keeps what the command asks.
		{0x1079, TWM_UWIRE, 8, 0, STATUS_PCIX_MODE | STATUS_PCIXSPD_100, 3u << 18, 2u << 21,
		 0, WM_CHIP_82546_3, 100, {"wm0: 32-bit 100MHz PCIX bus\n", nullptr}, "MMRBC"},
		{0x1010, TWM_UWIRE, 8, 0, STATUS_PCIX_MODE | 0xc000, 0, 0, 0, WM_CHIP_82546, 66,
		 {"wm0: unknown PCIXSPD 49152; assuming 66MHz\n", "wm0: unable to find PCIX capability\n"},
		 nullptr},
		{0x101d, TWM_UWIRE, 8, 0, STATUS_PCIX_MODE, 0, 0, 0, WM_CHIP_82546, 120,
		 {"wm0: 32-bit 120MHz PCIX bus\n", nullptr}, nullptr},
		{0x101d, TWM_UWIRE, 8, 0, 0, 0, 0, 0, WM_CHIP_82546, 66,
		 {"wm0: 32-bit 66MHz PCI bus\n", "wm0: 256 word (8 address bits) MicroWire EEPROM\n"},
		 nullptr},
		{0x100e, TWM_UWIRE, 6, 0, STATUS_PCI66, 0, 0, 0, WM_CHIP_82540, 66,
		 {"wm0: 32-bit 66MHz PCI bus\n", "wm0: 64 word (6 address bits) MicroWire EEPROM\n"},
		 nullptr},
		{0x1019, TWM_SPI, 16, 0, 0, 0, 0, 0, WM_CHIP_82547, 66,
		 {"wm0: Communication Streaming Architecture\n",
		  "wm0: using 82547 Tx FIFO stall work-around\n"}, "bus\n"},
		{0x1075, TWM_SPI, 8, 0, 0, 0, 0, 0, WM_CHIP_82547_2, 66,
		 {"wm0: Communication Streaming Architecture\n", nullptr}, "FIFO"},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_attach_make(c.product, c.kind, c.addrbits, c.status);
		twm_set_rev(c.rev);
		// Memory-write-and-invalidate on, for the 82542 2.0 to clear.
		twm_attach_args()->pc->conf_write(nullptr, twm_attach_args()->tag,
		    PCI_COMMAND_STATUS_REG, 0x16);
		int capoff = 0;
		if (c.pcix_cmd != 0 || c.pcix_status != 0)
			capoff = twm_add_pcix(c.pcix_cmd, c.pcix_status);
		KT_EXPECT_EQ(twm_attach_run(), c.rc);
		KT_EXPECT_EQ(sc->sc_chip, c.chip);
		for (const char *l : c.lines)
			if (l != nullptr && !twm_console_has(l)) {
				hw_test_note(l);
				KT_EXPECT(false);
			}
		if (c.absent != nullptr)
			KT_EXPECT(!twm_console_has(c.absent));
		if (c.rc != 0)
			continue;
		KT_EXPECT_EQ(sc->sc_bus_speed, c.speed);
		KT_EXPECT_EQ(sc->sc_revision, c.rev);
		const uint32_t cmd = twm_conf(PCI_COMMAND_STATUS_REG);
		KT_EXPECT(cmd & PCI_COMMAND_MASTER_ENABLE);
		KT_EXPECT_EQ((cmd & 0x10) == 0, c.chip == WM_CHIP_82542_2_0);
		if (capoff != 0 && c.chip == WM_CHIP_82546)
			KT_EXPECT_EQ(twm_conf(capoff) >> 18 & 3, 2u);
		if (capoff != 0 && c.chip == WM_CHIP_82546_3)
			KT_EXPECT_EQ(twm_conf(capoff) >> 18 & 3, 3u);
		const bool old = c.chip <= WM_CHIP_82543;
		KT_EXPECT_EQ(sc->sc_txdesc_count, old ? 256 : 4096);
		KT_EXPECT_EQ((int)sc->sc_ring_size, old ? 8192 : 69632);
		const bool is82542 = c.chip == WM_CHIP_82542_2_0 || c.chip == WM_CHIP_82542_2_1;
		KT_EXPECT_EQ(sc->sc_rx_tail_reg, is82542 ? 0x128u : 0x2818u);
		KT_EXPECT_EQ(sc->sc_tx_tail_reg, is82542 ? 0x438u : 0x3818u);
		const bool is82547 = c.chip == WM_CHIP_82547 || c.chip == WM_CHIP_82547_2;
		KT_EXPECT_EQ(sc->sc_txjob_count, is82547 ? 16 : 64);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_attach, address_by_function_and_nvm_pointer)
{
	boot_once();
	static const struct {
		unsigned product, kind;
		int addrbits, function;
		int ptr;		// word 0x37, or -1 as the fixture has it
		const char *address;
	} cases[] = {
		{0x1079, TWM_UWIRE, 8, 0, -1, "00:0e:0c:aa:bb:cc"},
		{0x1079, TWM_UWIRE, 8, 1, -1, "00:0e:0c:aa:bb:cd"},
		// No alternative address: word 0, the odd port inverted.
		{0x105e, TWM_SPI, 8, 1, 0xffff, "00:0e:0c:aa:bb:cd"},
		// Word 0x40 (0xa040) has bit 0 clear: port 1's address at 0x43.
		{0x105e, TWM_SPI, 8, 1, 0x40, "43:a0:44:a0:45:a0"},
		{0x105e, TWM_SPI, 8, 0, 0x40, "40:a0:41:a0:42:a0"},
		// Word 0x41 (0xa041) has bit 0 set: not an address block.
		{0x105e, TWM_SPI, 8, 1, 0x41, "00:0e:0c:aa:bb:cd"},
		{0x150e, TWM_EERD, 8, 2, -1, "c0:a0:c1:a0:c2:a0"},
		{0x150e, TWM_EERD, 8, 1, -1, "80:a0:81:a0:82:a0"},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_attach_make(c.product, c.kind, c.addrbits,
		    (uint32_t)c.function << STATUS_FUNCID_SHIFT);
		if (c.kind == TWM_EERD)
			twm_set(TWM_EECD_EXTRA, EECD_EE_AUTORD);
		if (c.ptr >= 0)
			twm_word_summed(EEPROM_ALT_MAC_ADDR_PTR, (uint16_t)c.ptr);
		KT_EXPECT_EQ(twm_attach_run(), 0);
		KT_EXPECT_EQ(sc->sc_lan_function, c.function);
		char want[64];
		snprintf(want, sizeof(want), "wm0: Ethernet address %s\n", c.address);
		if (!twm_console_has(want)) {
			hw_test_note(want);
			KT_EXPECT(false);
		}
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

KTEST(wm_attach, invalid_nvm_and_the_boards_properties)
{
	boot_once();
	static const uint8_t board_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	static const struct {
		bool bad_sum, props;
		int rc;
		const char *line;
	} cases[] = {
		{true, false, 1, "wm0: unable to read Ethernet address\n"},
		{true, true, 0, "wm0: Ethernet address 02:11:22:33:44:55\n"},
		{false, true, 0, "wm0: Ethernet address 02:11:22:33:44:55\n"},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_attach_make(0x1076, TWM_SPI, 8);
		if (c.bad_sum)
			twm_word(0x3f, 0);
		if (c.props) {
			prop_dictionary_t d = twm_props();
			prop_data_t mac = prop_data_create_data(board_mac, sizeof(board_mac));
			prop_dictionary_set(d, "mac-address", mac);
			prop_object_release(mac);
			// ILOS and, from the 82544 on, pins 0 and 2 high, 0 and 1 outputs.
			prop_dictionary_set_uint32(d, "i82543-cfg1", 0x10);
			prop_dictionary_set_uint32(d, "i82543-cfg2", 0);
			prop_dictionary_set_uint32(d, "i82543-swdpin", 0x0305);
		}
		KT_EXPECT_EQ(twm_attach_run(), c.rc);
		KT_EXPECT(twm_console_has(c.line));
		KT_EXPECT_EQ(twm_console_has("wm0: No EEPROM\n"), c.bad_sum);
		KT_EXPECT_EQ((sc->sc_flags & WM_FLAG_EEPROM_INVALID) != 0, c.bad_sum);
		KT_EXPECT_EQ((prop_u32("macflags") & WM_FLAG_EEPROM_INVALID) != 0, c.bad_sum);
		if (c.rc == 0)
			KT_EXPECT_EQ(sc->sc_ctrl, (uint32_t)CTRL_ILOS | CTRL_SWDPIN(0) | CTRL_SWDPIN(2) |
			    CTRL_SWDPIO(0) | CTRL_SWDPIO(1) | CTRL_SLU);
		// A failed sum is checked twice: 64 words read two times, and no
		// more once the NVM is invalid.
		if (c.bad_sum)
			KT_EXPECT_EQ(spi_reads(), 2 * 64);
	}
}

KTEST(wm_attach, pins_from_the_first_configuration_word_before_the_82544)
{
	boot_once();
	struct wm_softc *sc = twm_attach_make(0x1004, TWM_UWIRE, 6);
	prop_dictionary_set_uint32(twm_props(), "i82543-cfg1", 0x10 | 0xa << 5);
	KT_ASSERT_EQ(twm_attach_run(), 0);
	KT_EXPECT_EQ(sc->sc_chip, WM_CHIP_82543);
	// The copper link adds link-up, and the PHY reset forced speed and duplex.
	KT_EXPECT_EQ(sc->sc_ctrl, (uint32_t)CTRL_ILOS | 0xau << CTRL_SWDPIO_SHIFT | CTRL_SLU |
	    CTRL_FRCSPD | CTRL_FRCFDX);
	KT_EXPECT(!(sc->sc_flags & WM_FLAG_WOL));
	// No wake-up bit in word 0x24 on a later part.
	sc = twm_attach_make(0x1076, TWM_SPI, 8);
	twm_word_summed(EEPROM_OFF_WOL, 0);
	KT_ASSERT_EQ(twm_attach_run(), 0);
	KT_EXPECT(!(sc->sc_flags & WM_FLAG_WOL));
}

KTEST(wm_attach, failures_release_what_came_before)
{
	boot_once();
	char enomem[80];
	static const struct {
		int op, nth;
		const char *fmt;
	} cases[] = {
		{TWM_DMA_ALLOC, 0, "wm0: unable to allocate control data, error = %d\n"},
		{TWM_DMA_MAP, 0, "wm0: unable to map control data, error = %d\n"},
		{TWM_DMA_CREATE, 0, "wm0: unable to create control data DMA map, error = %d\n"},
		{TWM_DMA_LOAD, 0, "wm0: unable to load control data DMA map, error = %d\n"},
		{TWM_DMA_CREATE, 1, "wm0: unable to create Tx DMA map 0, error = %d\n"},
		{TWM_DMA_CREATE, 3, "wm0: unable to create Tx DMA map 2, error = %d\n"},
		{TWM_DMA_CREATE, 1 + 64 + 5, "wm0: unable to create Rx DMA map 5 error = %d\n"},
		{TWM_DMA_CREATE, 1 + 64 + 255, "wm0: unable to create Rx DMA map 255 error = %d\n"},
	};
	for (const auto &c : cases) {
		(void)twm_attach_make(0x1076, TWM_SPI, 8);
		const int live0 = twm_dma_live();
		twm_dma_fail(c.op, c.nth);
		KT_EXPECT_EQ(twm_attach_run(), 1);
		snprintf(enomem, sizeof(enomem), c.fmt, ENOMEM);
		if (!twm_console_has(enomem)) {
			hw_test_note(enomem);
			KT_EXPECT(false);
		}
		KT_EXPECT_EQ(twm_dma_live(), live0);
		// Given up before the reset and the NVM.
		KT_EXPECT_EQ(twm_get(TWM_CMDS), 0);
	}
	// The interrupt: no pin, then no handler slot.
	(void)twm_attach_make(0x1076, TWM_SPI, 8);
	twm_attach_args()->intrpin = 0;
	KT_EXPECT_EQ(wm_attach_chip(&twm_sc, twm_attach_args()), 1);
	KT_EXPECT(twm_console_has("wm0: unable to map interrupt\n"));
	(void)twm_attach_make(0x1076, TWM_SPI, 8);
	twm_intr_fail(true);
	KT_EXPECT_EQ(twm_attach_run(), 1);
	KT_EXPECT(twm_console_has("wm0: unable to establish interrupt at irq 28\n"));
	KT_EXPECT_EQ(twm_dma_count(TWM_DMA_ALLOC), 0);
}

KTEST(wm_attach, capabilities_by_chip)
{
	boot_once();
	constexpr uint64_t CSUM4 = IFCAP_CSUM_IPv4_Tx | IFCAP_CSUM_IPv4_Rx | IFCAP_CSUM_TCPv4_Tx |
	    IFCAP_CSUM_TCPv4_Rx | IFCAP_CSUM_UDPv4_Tx | IFCAP_CSUM_UDPv4_Rx;
	constexpr uint64_t TX6 = IFCAP_CSUM_TCPv6_Tx | IFCAP_CSUM_UDPv6_Tx;
	constexpr uint64_t RX6 = IFCAP_CSUM_TCPv6_Rx | IFCAP_CSUM_UDPv6_Rx;
	constexpr uint32_t VLAN = ETHERCAP_VLAN_MTU | ETHERCAP_VLAN_HWTAGGING;
	static const struct {
		unsigned product, kind;
		int addrbits, rev;
		int word1a;		// NVM word 0x1a, or -1 as the fixture has it
		uint32_t ethercaps;
		uint64_t ifcaps;
	} cases[] = {
		{0x1000, TWM_UWIRE, 6, 3, -1, 0, 0},
		{0x1004, TWM_UWIRE, 6, 0, -1, ETHERCAP_JUMBO_MTU | VLAN, CSUM4 | TX6},
		{0x1076, TWM_SPI, 8, 0, -1, ETHERCAP_JUMBO_MTU | VLAN, CSUM4 | TX6 | IFCAP_TSOv4},
		{0x1019, TWM_SPI, 8, 0, -1, ETHERCAP_JUMBO_MTU | VLAN, CSUM4 | TX6},
		{0x1075, TWM_SPI, 8, 0, -1, ETHERCAP_JUMBO_MTU | VLAN, CSUM4 | TX6 | IFCAP_TSOv4},
		{0x105e, TWM_SPI, 8, 0, -1, ETHERCAP_JUMBO_MTU | VLAN,
		 CSUM4 | TX6 | RX6 | IFCAP_TSOv4 | IFCAP_TSOv6},
		// The 82573 only with bit 2 or 3 of word 0x1a.
		{0x108b, TWM_EERD, 8, 0, 0x0008, ETHERCAP_JUMBO_MTU | VLAN,
		 CSUM4 | TX6 | RX6 | IFCAP_TSOv4 | IFCAP_TSOv6},
		{0x108b, TWM_EERD, 8, 0, 0x1a13, VLAN, CSUM4 | TX6 | RX6 | IFCAP_TSOv4 | IFCAP_TSOv6},
		{0x150c, TWM_EERD, 8, 0, -1, VLAN, CSUM4 | TX6 | RX6 | IFCAP_TSOv4 | IFCAP_TSOv6},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_attach_make(c.product, c.kind, c.addrbits);
		twm_set_rev(c.rev);
		if (c.kind == TWM_EERD)
			twm_set(TWM_EECD_EXTRA, EECD_EE_AUTORD);
		if (c.word1a >= 0)
			twm_word_summed(EEPROM_OFF_INIT_3GIO_3, (uint16_t)c.word1a);
		KT_ASSERT_EQ(twm_attach_run(), 0);
		KT_EXPECT_EQ(sc->sc_ethercom.ec_capabilities, c.ethercaps);
		KT_EXPECT_EQ(sc->sc_ethercom.ec_if.if_capabilities, c.ifcaps);
	}
}

// Management firmware as the attach finds it: the chips that may carry
// it, its mode in FWSM on the ones with an ARC subsystem (mode 2 and no
// clock gating manage), MANC's receive and address-filter bits both
// needed, and MANC's low bits on the others.
KTEST(wm_attach, management_is_found_by_firmware_mode_and_manc)
{
	constexpr uint32_t TCO = MANC_RECV_TCO_EN, FILTER = MANC_EN_MAC_ADDR_FILTER;
	constexpr uint32_t ASF = WM_FLAG_ASF_FW_PRESENT, ARC = WM_FLAG_ARC_SUBSYS_VALID,
			   MANAGE = WM_FLAG_HAS_MANAGE;
	static const struct {
		unsigned product, kind;
		int addrbits;
		uint32_t fwsm, manc, flags;
	} cases[] = {
		{0x105e, TWM_SPI, 8, 0, 0, ASF},
		{0x105e, TWM_SPI, 8, 2 << FWSM_MODE_SHIFT, TCO | FILTER, ASF | ARC | MANAGE},
		{0x105e, TWM_SPI, 8, 1 << FWSM_MODE_SHIFT, TCO | FILTER, ASF | ARC},
		{0x105e, TWM_SPI, 8, 2 << FWSM_MODE_SHIFT, TCO, ASF | ARC},
		{0x105e, TWM_SPI, 8, 2 << FWSM_MODE_SHIFT, FILTER, ASF | ARC},
		{0x105e, TWM_SPI, 8, 0, TCO | FILTER | 0x1, ASF | MANAGE},
		{0x105e, TWM_SPI, 8, 0, TCO | FILTER | 0x3, ASF},
		{0x105e, TWM_SPI, 8, 0, TCO | FILTER | 0x2, ASF},
		{0x1013, TWM_SPI, 8, 0, TCO | FILTER | 0x1, ASF | MANAGE},
		// The 82541GI is no 82541 to this: no firmware looked for.
		{0x1076, TWM_SPI, 8, 0, TCO | FILTER | 0x1, 0},
		{0x100e, TWM_UWIRE, 6, 2 << FWSM_MODE_SHIFT, TCO | FILTER | 0x1, 0},
	};
	boot_once();
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_attach_make(c.product, c.kind, c.addrbits);
		twm_set(TWM_FWSM, c.fwsm);
		twm_set(TWM_MANC, c.manc);
		KT_ASSERT_EQ(twm_attach_run(), 0);
		KT_EXPECT_EQ(sc->sc_flags & (ASF | ARC | MANAGE | WM_FLAG_HAS_AMT), c.flags);
	}
}
