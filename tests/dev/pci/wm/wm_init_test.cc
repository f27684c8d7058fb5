// Initialisation and stop on the model after a whole attachment: the
// packet buffer and receive offset by MTU, both rings' registers (the old
// ones on the 82542), every receive descriptor pointing into its buffer,
// the interrupt mask and control words, and a stop giving it all back.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/endian.h"
#include "sys/callout.h"
#include "net/if.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/dev/pci/wm/wm_env.h"


KTEST(wm_init, rings_and_control_by_chip_and_mtu)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	static const struct {
		unsigned product, kind;
		int addrbits, rev, mtu;
		uint32_t pba;
		int offset;
		uint32_t tdlen, rctl, intr_mask, tctl;
		bool old_regs;
	} cases[] = {
		{0x100e, TWM_UWIRE, 6, 0, 1500, 48, 2, 4096 * 16, RCTL_EN | RCTL_DPF | RCTL_BAM, 0xdd,
		 0x010400fa, false},
		{0x100e, TWM_UWIRE, 6, 0, 9000, 40, 0, 4096 * 16,
		 RCTL_EN | RCTL_DPF | RCTL_BAM | RCTL_LPE, 0xdd, 0x010400fa, false},
		// A frame of MTU + 18 bytes that just fits a cluster keeps the offset.
		{0x100e, TWM_UWIRE, 6, 0, 2028, 48, 2, 4096 * 16,
		 RCTL_EN | RCTL_DPF | RCTL_BAM | RCTL_LPE, 0xdd, 0x010400fa, false},
		{0x1000, TWM_UWIRE, 6, 3, 1500, 48, 2, 256 * 16, RCTL_EN | RCTL_DPF | RCTL_BAM, 0x4dd,
		 0x010400fa, true},
		{0x105e, TWM_SPI, 8, 0, 1500, 32, 2, 4096 * 16, RCTL_EN | RCTL_DPF | RCTL_BAM, 0xdd,
		 0x110400fa, false},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_attach_make(c.product, c.kind, c.addrbits);
		twm_set_rev(c.rev);
		KT_ASSERT_EQ(twm_attach_run(), 0);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_mtu = c.mtu;
		ifp->if_flags |= IFF_BROADCAST;
		const int live0 = twm_dma_live();
		twm_stat(WMREG_COLC, 5);
		KT_ASSERT_EQ(wm_init(ifp), 0);
		KT_EXPECT(ifp->if_flags & IFF_RUNNING);
		KT_EXPECT_EQ(ifp->if_collisions, 5u);
		KT_EXPECT_EQ(sc->sc_pba, c.pba);
		KT_EXPECT_EQ(sc->sc_rx_offset, c.offset);
		const uint32_t ring = (uint32_t)sc->sc_ring_map->dm_segs[0].ds_addr;
		KT_EXPECT_EQ(twm_last_write(c.old_regs ? WMREG_OLD_TDBAL : WMREG_TDBAL), (int64_t)(ring + 4096));
		KT_EXPECT_EQ(twm_last_write(c.old_regs ? WMREG_OLD_TDLEN : WMREG_TDLEN), (int64_t)c.tdlen);
		KT_EXPECT_EQ(twm_last_write(c.old_regs ? WMREG_OLD_RDBAL0 : WMREG_RDBAL), (int64_t)ring);
		KT_EXPECT_EQ(twm_last_write(c.old_regs ? WMREG_OLD_RDLEN0 : WMREG_RDLEN), 4096);
		KT_EXPECT_EQ(twm_last_write(c.old_regs ? WMREG_OLD_TIDV : WMREG_TIDV), c.old_regs ? 128 : 375);
		KT_EXPECT_EQ(twm_last_write(c.old_regs ? WMREG_OLD_RDTR0 : WMREG_RDTR),
		    c.old_regs ? 0x8000001c : 0x80000177);
		// Every slot has a cluster; its descriptor holds the buffer's
		// address plus the offset; the tail ends at the last slot.
		for (int i = 0; i < WM_NRXSLOTS; i++) {
			const struct wm_rxslot *rxs = &sc->sc_rxslots[i];
			KT_ASSERT(rxs->rxs_mbuf != nullptr);
			const struct wm_rxdesc *d = wm_rxdescs(sc) + i;
			KT_EXPECT_EQ(d->wrx_addr_lo,
			    (uint32_t)(rxs->rxs_map->dm_segs[0].ds_addr + (bus_addr_t)c.offset));
			KT_EXPECT_EQ(d->wrx_status, 0);
			KT_EXPECT((char *)rxs->rxs_mbuf->m_data ==
			    (char *)rxs->rxs_mbuf->m_ext.ext_buf + c.offset);
		}
		KT_EXPECT_EQ(twm_last_write(sc->sc_rx_tail_reg), WM_NRXSLOTS - 1);
		KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count);
		KT_EXPECT_EQ(sc->sc_txjobs_free, sc->sc_txjob_count);
		KT_EXPECT_EQ(sc->sc_intr_mask, c.intr_mask);
		KT_EXPECT_EQ(twm_last_write(WMREG_IMS), (int64_t)c.intr_mask);
		KT_EXPECT_EQ(twm_last_write(WMREG_TCTL), (int64_t)c.tctl);
		KT_EXPECT_EQ(twm_last_write(WMREG_RCTL), (int64_t)c.rctl);
		KT_EXPECT_EQ(twm_last_write(c.old_regs ? WMREG_OLD_FCRTL : WMREG_FCRTL), 0x4000);
		KT_EXPECT_EQ(twm_last_write(WMREG_FCAL), 0x00c28001);
		// Pause frames to 01:80:C2:00:00:01 of type 0x8808, the high
		// watermark, and the pause time of every chip but the 80003.
		KT_EXPECT_EQ(twm_last_write(WMREG_FCAH), 0x0100);
		KT_EXPECT_EQ(twm_last_write(WMREG_FCT), 0x8808);
		KT_EXPECT_EQ(twm_last_write(c.old_regs ? WMREG_OLD_FCRTH : WMREG_FCRTH), 0x8000);
		KT_EXPECT_EQ(twm_last_write(WMREG_FCTTV), 0x600);
		KT_EXPECT_EQ(twm_last_write(WMREG_VET), 0x8100);
		// No moderation register before the 82543.
		KT_EXPECT_EQ(twm_last_write(WMREG_ITR), c.old_regs ? -1 : 1500);
		KT_EXPECT(callout_pending(&sc->sc_tick));
		KT_EXPECT_EQ(sc->sc_last_ifflags, ifp->if_flags);
		// Buffers and maps: one cluster mapping per slot.
		KT_EXPECT_EQ(twm_dma_live() - live0, WM_NRXSLOTS);

		// A second init keeps the buffers; a stop with disable frees them.
		struct mbuf *first = sc->sc_rxslots[0].rxs_mbuf;
		KT_ASSERT_EQ(wm_init(ifp), 0);
		KT_EXPECT(sc->sc_rxslots[0].rxs_mbuf == first);
		KT_EXPECT_EQ(twm_dma_live() - live0, WM_NRXSLOTS);
		wm_stop(ifp, 1);
		KT_EXPECT(!(ifp->if_flags & IFF_RUNNING));
		KT_EXPECT(!callout_pending(&sc->sc_tick));
		KT_EXPECT_EQ(twm_last_write(WMREG_RCTL), 0);
		KT_EXPECT_EQ(twm_last_write(WMREG_TCTL), 0);
		KT_EXPECT_EQ(twm_last_write(WMREG_IMC), 0xffffffff);
		KT_EXPECT_EQ(sc->sc_intr_mask, 0u);
		KT_EXPECT(sc->sc_rxslots[0].rxs_mbuf == nullptr);
		KT_EXPECT_EQ(twm_dma_live(), live0);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

// Each init resets a copper part's PHY after the chip (a PHY reset
// pulse on CTRL, then CTRL without it); a fiber part has no PHY to reset.
KTEST(wm_init, a_copper_part_gets_its_phy_reset)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	static const struct {
		unsigned product, kind;
		int addrbits;
		bool copper;
	} cases[] = {
		{0x100e, TWM_UWIRE, 6, true},	// 82540
		{0x1010, TWM_UWIRE, 6, true},	// 82546
		{0x1000, TWM_UWIRE, 6, false},	// 82542, fiber
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_attach_make(c.product, c.kind, c.addrbits);
		if (c.product == 0x1000)
			twm_set_rev(3);
		KT_ASSERT_EQ(twm_attach_run(), 0);
		KT_EXPECT_EQ((sc->sc_flags & WM_FLAG_HAS_MII) != 0, c.copper);
		int from = 0;
		while (hw_test_hook("wm.wlog", from) >= 0)
			from++;
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		KT_ASSERT_EQ(wm_init(ifp), 0);
		// After the chip reset (CTRL with RST), a pulse of PHY_RESET.
		bool chip_reset = false, pulse = false, released = false;
		for (int i = from;; i++) {
			const int64_t w = hw_test_hook("wm.wlog", i);
			if (w < 0)
				break;
			if ((uint32_t)(w >> 32) != WMREG_CTRL)
				continue;
			const uint32_t v = (uint32_t)w;
			if (v & CTRL_RST)
				chip_reset = true;
			else if (chip_reset && (v & CTRL_PHY_RESET))
				pulse = true;
			else if (pulse)
				released = true;
		}
		KT_EXPECT(chip_reset);
		KT_EXPECT_EQ(pulse, c.copper);
		KT_EXPECT_EQ(released, c.copper);
		wm_stop(ifp, 1);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

// The receive checksum offloads by what the interface enables (IP alone,
// TCP/UDP over IPv4 with IP, over IPv6 with their own bit) and the VLAN
// tag stripping of CTRL by whether any VLAN is configured.
KTEST(wm_init, receive_checksums_and_vlan_stripping_by_what_is_enabled)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	static const struct {
		uint64_t capenable;
		int nvlans;
		uint32_t rxcsum, vme;
	} cases[] = {
		{0, 0, 0, 0},
		{IFCAP_CSUM_IPv4_Rx, 0, 0x100, 0},
		{IFCAP_CSUM_TCPv4_Rx, 0, 0x300, 0},
		{IFCAP_CSUM_UDPv4_Rx, 0, 0x300, 0},
		{IFCAP_CSUM_TCPv6_Rx, 0, 0x600, 0},
		{IFCAP_CSUM_UDPv6_Rx, 0, 0x600, 0},
		{IFCAP_CSUM_IPv4_Rx | IFCAP_CSUM_UDPv6_Rx, 1, 0x700, CTRL_VME},
		{IFCAP_CSUM_IPv4_Tx | IFCAP_CSUM_TCPv4_Tx, 2, 0, CTRL_VME},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_attach_make(0x100e, TWM_UWIRE, 6);
		KT_ASSERT_EQ(twm_attach_run(), 0);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		ifp->if_capenable = c.capenable;
		sc->sc_ethercom.ec_nvlans = c.nvlans;
		KT_ASSERT_EQ(wm_init(ifp), 0);
		KT_EXPECT_EQ(twm_last_write(WMREG_RXCSUM), (int64_t)c.rxcsum);
		KT_EXPECT_EQ(sc->sc_ctrl & CTRL_VME, c.vme);
		KT_EXPECT_EQ((uint32_t)twm_last_write(WMREG_CTRL) & CTRL_VME, c.vme);
		sc->sc_ethercom.ec_nvlans = 0;
		wm_stop(ifp, 1);
		KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	}
}

// A receive buffer that cannot be had (its header or its cluster, of the
// first slot or a later one) ends the init with ENOBUFS, says which slot,
// leaves the interface down and gives back every buffer taken before it.
KTEST(wm_init, a_receive_buffer_that_cannot_be_had_fails_the_init)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	static const struct {
		u_int nth;
		const char *says;
	} cases[] = {
		{1, "wm0: unable to allocate or map rx buffer 0, error = 55\n"},
		{2, "wm0: unable to allocate or map rx buffer 0, error = 55\n"},
		{7, "wm0: unable to allocate or map rx buffer 3, error = 55\n"},
		{8, "wm0: unable to allocate or map rx buffer 3, error = 55\n"},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = twm_attach_make(0x100e, TWM_UWIRE, 6);
		KT_ASSERT_EQ(twm_attach_run(), 0);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		const int live0 = twm_dma_live();
		const struct ktest_mem_out before = ktest_mem_out();
		twm_console_reset();
		ktest_allocfail_nth(c.nth);
		const int error = wm_init(ifp);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT_EQ(error, ENOBUFS);
		KT_EXPECT(twm_console_has(c.says));
		KT_EXPECT(twm_console_has("wm0: interface not running\n"));
		KT_EXPECT(!(ifp->if_flags & IFF_RUNNING));
		KT_EXPECT_EQ(sc->sc_last_ifflags, ifp->if_flags);
		for (int i = 0; i < WM_NRXSLOTS; i++)
			KT_EXPECT(sc->sc_rxslots[i].rxs_mbuf == nullptr);
		KT_EXPECT_EQ(twm_dma_live(), live0);
		KT_EXPECT_MEM_OUT(before);
	}
}
