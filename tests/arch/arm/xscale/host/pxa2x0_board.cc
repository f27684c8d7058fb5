// Every test's machine gets an XScale core (a PXA250 at 398.1312 MHz) and
// the PXA2x0 model. Hooks: "pxa_assert" (source | level << 8),
// "pxa_icmr", "pxa_icmr_writes", "pxa_pin" (pin | level << 8),
// "pxa_gpio_reg" (word index), "pxa_gpio_pins", "pxa_gpio_writes", "pxa_cken",
// "pxa_dma_descriptors", "pxa_dma_bytes", "pxa_dma_request" (line |
// level << 8), "pxa_dma_dcsr" (channel), "pxa_ost_count", "pxa_ost_stall"
// (reads << 16 | ticks: the count jumps by ticks after that many more
// reads), "pxa_main_id"
// (a new main ID, for a core of another kind), "pxa_cclkcfg" (the core's
// clock configuration), "pxa_uart_ier" (the full-function UART's IER),
// "pxa_uart_ier_at_lcr" (the full-function UART's
// IER when its LCR was last written). The G4250 board's FPGA stands at
// 0x0C000000 with its sources on pin 0: "g42xxeb_source" (source | level
// << 8), "g42xxeb_fpga_mask", "g42xxeb_fpga_status", "g42xxeb_fpga_type"
// (0: sources 0-4, 1: 5-9), "g42xxeb_fpga_reset", "g42xxeb_board_id" (a new
// identification), "g42xxeb_opt_id" (the option board's identification),
// "g42xxeb_msc1", "g42xxeb_keys" (the keys held). The LCD
// controller: "pxa_lcd" (sim/soc/pxa2x0/pxa2x0_lcd.h). The AC'97
// controller: "pxa_acu_answers" (0: the codec never comes ready),
// "pxa_acu_codec_reg" (a codec register as the codec answers it),
// "pxa_acu_codec_reset" (the codec loses its settings), "pxa_acu_frames"
// (PCM-out frames written so far), "pxa_acu_frame" (frame i),
// "pxa_acu_fifo_error" (1: PCM out ran dry, 0: PCM in ran over),
// "pxa_acu_bad_accesses" (codec accesses without the channel claimed);
// ZORVEX_PXA_ACU_WAV names a WAV file for the frames. The I2C unit, with
// an M41T00 clock at 0x68 on its bus: "pxa_i2c_raise" (status bits the
// bus raises), "pxa_i2c_addresses" (address phases sent), "pxa_i2c_icr",
// "pxa_i2c_isar", "pxa_i2c_rtc_reg" (a clock register),
// "pxa_i2c_master_writes" (another master writes n bytes 0x41, 0x42, ...
// to our slave address). The PXA27x's USB
// device controller: "pxa_udc_reg" (a register by offset),
// "pxa_udc_up2ocr_write" (the i-th write of its port-2 output control),
// "pxa_udc_up2ocr_writes" (how many). The real-time clock:
// "pxa_rtc_wristwatch" (1: a PXA27x's calendar registers as well),
// "pxa_rtc_written" (0: the day register as last written, 1: the year
// register).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/arm/core.h"
#include "sim/boards/g42xxeb.h"
#include "sim/dev/m41t00.h"
#include "sim/machine/machine.h"
#include "sim/soc/pxa2x0/pxa2x0.h"
#include "sim/soc/pxa2x0/pxa2x0_ac97.h"
#include "sim/soc/pxa2x0/pxa2x0_i2c.h"
#include "sim/soc/pxa2x0/pxa2x0_lcd.h"
#include "sim/soc/pxa2x0/pxa27x_udc.h"
#include "tests/runner/host/runner.h"

namespace {

sim::pxa2x0::Soc *g_soc;
sim::G42xxebFpga *g_fpga;

void
setup(sim::Machine &m)
{
	m.board.cpu_hz = 398131200;
	sim::arm::core_install(m, sim::arm::xscale_config(0x69052d06));
	auto soc = std::make_unique<sim::pxa2x0::Soc>(m);
	g_soc = soc.get();
	g_soc->attach();
	m.devices.push_back(std::move(soc));
	g_fpga = m.add_device<sim::G42xxebFpga>(sim::G42XXEB_FPGA_BASE, sim::G42XXEB_FPGA_SIZE,
	    [](bool level) { g_soc->gpio.set_input(0, level); });
	sim::pxa2x0::PxaLcd *lcd = m.add_device<sim::pxa2x0::PxaLcd>(sim::pxa2x0::LCD_BASE,
	    sim::pxa2x0::LCD_SIZE, m,
	    [](bool level) { g_soc->set_source(sim::pxa2x0::IRQ_LCD, level); });
	m.test_hooks["pxa_lcd"] = [lcd](int64_t w) -> int64_t { return lcd->hook(w); };
	sim::pxa2x0::PxaAc97 *acu = m.add_device<sim::pxa2x0::PxaAc97>(sim::pxa2x0::AC97_BASE,
	    sim::pxa2x0::AC97_SIZE, m,
	    [](bool level) { g_soc->set_source(sim::pxa2x0::IRQ_AC97, level); },
	    [](bool level) { g_soc->dmac.set_request(sim::pxa2x0::DMA_AC97_PCM_OUT, level); });
	// ZORVEX_PXA_ACU_WAV: where the PCM-out frames go at the end.
	if (const char *wav = getenv("ZORVEX_PXA_ACU_WAV"))
		acu->wav_path = wav;
	m.test_hooks["pxa_acu_answers"] = [acu](int64_t on) -> int64_t {
		acu->codec_answers = on != 0;
		return 0;
	};
	m.test_hooks["pxa_acu_codec_reg"] = [acu](int64_t r) -> int64_t {
		return acu->codec.read((uint8_t)r);
	};
	m.test_hooks["pxa_acu_codec_reset"] = [acu](int64_t) -> int64_t {
		acu->codec.reset();
		return 0;
	};
	m.test_hooks["pxa_acu_frames"] = [acu](int64_t) -> int64_t {
		return (int64_t)acu->pcm_out.size();
	};
	m.test_hooks["pxa_acu_frame"] = [acu](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < acu->pcm_out.size() ? acu->pcm_out[(size_t)i] : -1;
	};
	m.test_hooks["pxa_acu_fifo_error"] = [acu](int64_t out) -> int64_t {
		acu->fifo_error(out != 0);
		return 0;
	};
	m.test_hooks["pxa_acu_bad_accesses"] = [acu](int64_t) -> int64_t {
		return (int64_t)acu->bad_accesses;
	};
	sim::pxa2x0::PxaI2c *i2c = m.add_device<sim::pxa2x0::PxaI2c>(
	    sim::pxa2x0::I2C_BASE + sim::pxa2x0::I2C_REGS, sim::pxa2x0::I2C_REGS_SIZE,
	    [](bool level) { g_soc->set_source(sim::pxa2x0::IRQ_I2C, level); });
	auto rtc = std::make_shared<sim::M41t00>();
	i2c->targets = {rtc.get()};
	m.test_hooks["pxa_i2c_raise"] = [i2c, rtc](int64_t bits) -> int64_t {
		i2c->raise((uint32_t)bits);
		return 0;
	};
	m.test_hooks["pxa_i2c_addresses"] = [i2c](int64_t) -> int64_t {
		return (int64_t)i2c->address_bytes;
	};
	m.test_hooks["pxa_i2c_master_writes"] = [i2c](int64_t n) -> int64_t {
		std::vector<uint8_t> b;
		for (int64_t k = 0; k < n; k++)
			b.push_back((uint8_t)(0x41 + k));
		i2c->master_writes(std::move(b));
		return 0;
	};
	m.test_hooks["pxa_i2c_icr"] = [i2c](int64_t) -> int64_t { return i2c->icr; };
	m.test_hooks["pxa_i2c_isar"] = [i2c](int64_t) -> int64_t { return i2c->isar; };
	m.test_hooks["pxa_i2c_rtc_reg"] = [rtc](int64_t r) -> int64_t { return rtc->regs[r & 7]; };
	sim::pxa2x0::PxaUdc *udc = m.add_device<sim::pxa2x0::PxaUdc>(sim::pxa2x0::UDC_BASE,
	    sim::pxa2x0::UDC_SIZE);
	m.test_hooks["pxa_udc_reg"] = [udc](int64_t off) -> int64_t {
		uint32_t v = 0;
		return udc->read((uint32_t)off, 4, &v) ? (int64_t)v : -1;
	};
	m.test_hooks["pxa_udc_up2ocr_write"] = [udc](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < udc->up2ocr_writes.size() ? udc->up2ocr_writes[(size_t)i] : -1;
	};
	m.test_hooks["pxa_udc_up2ocr_writes"] = [udc](int64_t) -> int64_t {
		return (int64_t)udc->up2ocr_writes.size();
	};
	m.test_hooks["pxa_rtc_wristwatch"] = [](int64_t on) -> int64_t {
		g_soc->rtc.wristwatch = on != 0;
		return 0;
	};
	m.test_hooks["pxa_rtc_written"] = [](int64_t which) -> int64_t {
		return which == 0 ? g_soc->rtc.day_reg : g_soc->rtc.year_reg;
	};
	m.test_hooks["g42xxeb_source"] = [](int64_t a) -> int64_t {
		g_fpga->set_source((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["g42xxeb_keys"] = [](int64_t k) -> int64_t { return g_fpga->keys_hook(k); };
	m.test_hooks["g42xxeb_fpga_mask"] = [](int64_t) -> int64_t { return g_fpga->mask; };
	m.test_hooks["g42xxeb_fpga_status"] = [](int64_t) -> int64_t { return g_fpga->status; };
	m.test_hooks["g42xxeb_fpga_type"] = [](int64_t w) -> int64_t {
		return w == 0 ? g_fpga->type1 : g_fpga->type2;
	};
	m.test_hooks["g42xxeb_fpga_reset"] = [](int64_t) -> int64_t { return g_fpga->reset; };
	m.test_hooks["g42xxeb_board_id"] = [](int64_t id) -> int64_t {
		g_fpga->board_id = (uint16_t)id;
		return 0;
	};
	m.test_hooks["g42xxeb_opt_id"] = [](int64_t id) -> int64_t {
		g_fpga->opt_id = (uint16_t)id;
		return 0;
	};
	m.test_hooks["g42xxeb_msc1"] = [](int64_t) -> int64_t { return g_soc->memctl.r[3]; };

	m.test_hooks["pxa_assert"] = [](int64_t a) -> int64_t {
		g_soc->set_source((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["pxa_icmr"] = [](int64_t) -> int64_t { return g_soc->icu.icmr; };
	m.test_hooks["pxa_icmr_writes"] = [](int64_t) -> int64_t {
		return (int64_t)g_soc->icu.icmr_writes;
	};
	m.test_hooks["pxa_pin"] = [](int64_t a) -> int64_t {
		g_soc->gpio.set_input((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["pxa_gpio_reg"] = [](int64_t w) -> int64_t {
		uint32_t v = 0;
		if (w >= 6 && w < 12)
			return -1;
		g_soc->gpio.read((uint32_t)w * 4, 4, &v);
		return v;
	};
	// The unit's pin count: 121 makes it a PXA27x's, with a fourth bank.
	m.test_hooks["pxa_gpio_pins"] = [](int64_t n) -> int64_t {
		g_soc->gpio.pins = (unsigned)n;
		return 0;
	};
	m.test_hooks["pxa_gpio_writes"] = [](int64_t) -> int64_t {
		return (int64_t)g_soc->gpio.writes;
	};
	m.test_hooks["pxa_cken"] = [](int64_t) -> int64_t { return g_soc->clkman.r[1]; };
	m.test_hooks["pxa_dma_descriptors"] = [](int64_t) -> int64_t {
		return (int64_t)g_soc->dmac.descriptors;
	};
	m.test_hooks["pxa_dma_bytes"] = [](int64_t) -> int64_t {
		return (int64_t)g_soc->dmac.bytes;
	};
	m.test_hooks["pxa_dma_request"] = [](int64_t a) -> int64_t {
		g_soc->dmac.set_request((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["pxa_dma_dcsr"] = [](int64_t c) -> int64_t {
		return g_soc->dmac.dcsr[c & 15];
	};
	m.test_hooks["pxa_main_id"] = [](int64_t id) -> int64_t {
		sim::Machine::current()->cpu.main_id = (uint32_t)id;
		return 0;
	};
	m.test_hooks["pxa_uart_scr"] = [](int64_t) -> int64_t { return g_soc->ffuart.uart.scr; };
	m.test_hooks["pxa_uart_lcr"] = [](int64_t) -> int64_t { return g_soc->ffuart.uart.lcr; };
	m.test_hooks["pxa_memctl"] = [](int64_t off) -> int64_t {
		return g_soc->memctl.r[(off & 0x7f) / 4];
	};
	m.test_hooks["pxa_uart_ier"] = [](int64_t) -> int64_t {
		return g_soc->ffuart.ier_hi | g_soc->ffuart.uart.ier;
	};
	m.test_hooks["pxa_uart_ier_at_lcr"] = [](int64_t) -> int64_t {
		return g_soc->ffuart.ier_at_lcr;
	};
	m.test_hooks["pxa_cclkcfg"] = [](int64_t) -> int64_t {
		return sim::arm::core_current()->cclkcfg;
	};
	m.test_hooks["pxa_ost_count"] = [](int64_t) -> int64_t { return g_soc->ost.count(); };
	m.test_hooks["pxa_ost_stall"] = [](int64_t a) -> int64_t {
		g_soc->ost.stall_after_reads = (unsigned)(a >> 16);
		g_soc->ost.stall_ticks = (uint32_t)(a & 0xFFFF);
		return 0;
	};
}

ktest_host::TestSetup pxa2x0_setup(setup);

} // namespace
