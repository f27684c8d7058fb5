// The bridge under the PCI core's bus configuration: the BARs of the
// model's device 1 land in the windows, the bridge gets its bus numbers,
// and the function behind it then answers type 1 cycles.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/extent.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "tests/arch/arm/xscale/i80321_iop_env.h"
#include "tests/runner/ktest.h"

namespace {

struct i80321_softc sc;

pcireg_t
conf_read(int b, int d, int f, int reg)
{
	return i80321_pci_conf_read(&sc, i80321_pci_make_tag(&sc, b, d, f), reg);
}

} // namespace

KTEST(i80321_pciconf, bus_configuration_assigns_through_the_bridge)
{
	curcpu()->ci_cpl = IPL_NONE;
	extent_init();	// as start-up does
	iop_env_reset();
	i80321_icu_init();
	i80321_intr_init();
	iop_env_softc(&sc);
	sc.sc_is_host = i80321_is_host(&sc);
	i80321_window_plan(&sc, 0xA0000000u, 64u << 20);
	i80321_setup(&sc);
	iop_env_capture(true);
	i80321_pci_init(&sc.sc_pci_chipset, &sc);
	iop_env_capture(false);
	KT_EXPECT(strstr(iop_env_console, "iopxs0: configuring PCI bus\n") != nullptr);

	const uint32_t io = conf_read(0, 1, 0, 0x10) & ~3u;
	const uint32_t mem = conf_read(0, 1, 0, 0x14) & ~0xfu;
	KT_EXPECT(io >= 0x1000 && io + 0x10 <= 0x10000);
	KT_EXPECT(mem >= 0x80000000u && mem + 0x1000 <= 0x84000000u);
	KT_EXPECT_EQ(conf_read(0, 1, 0, 0x04) & 0x3, 0x3u);
	const uint32_t busses = conf_read(0, 2, 0, 0x18);
	KT_EXPECT_EQ(busses & 0xff, 0u);
	KT_EXPECT_EQ(busses >> 8 & 0xff, 1u);
	KT_EXPECT_EQ(conf_read(1, 0, 0, 0), 0x12298086u);
	KT_EXPECT_EQ(hw_test_hook("i80321_atuisr", 0), 0);

	// Its registers through the windows at the assigned addresses.
	bus_space_handle_t ioh, memh;
	KT_ASSERT_EQ(bus_space_map(&sc.sc_pci_iot, io, 0x10, 0, &ioh), 0);
	KT_ASSERT_EQ(bus_space_map(&sc.sc_pci_memt, mem, 0x1000, 0, &memh), 0);
	bus_space_write_4(&sc.sc_pci_iot, ioh, 0, 0xA5A5A5A5u);
	bus_space_write_4(&sc.sc_pci_memt, memh, 0x10, 0x5A5A5A5Au);
	KT_EXPECT_EQ(bus_space_read_4(&sc.sc_pci_iot, ioh, 0), 0xA5A5A5A5u);
	KT_EXPECT_EQ(bus_space_read_4(&sc.sc_pci_memt, memh, 0x10), 0x5A5A5A5Au);
}
