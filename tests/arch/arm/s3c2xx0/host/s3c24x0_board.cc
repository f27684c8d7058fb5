// Every test's machine gets an ARM920T core and the S3C24x0 model, the
// clocks as the SMDK2410's start-up leaves them (MPLLCON 0x0005c040,
// CLKDIVN 3: PCLK 50 MHz). Hooks: "s3c_level" (main source | level << 8),
// "s3c_pulse" (a pulse on a main source),
// "s3c_sub" (sub-source | level << 8), "s3c_extint" (an edge on external
// interrupt n), "s3c_reg" (a register's physical address: its value),
// "s3c_dma_request" (a peripheral's request on a DMA channel), "s3c_key"
// (a byte queued on the SMDK2410's keyboard), "s3c_kbd_held" (the bytes it
// holds), "s3c_spi_shifts" (bytes shifted on the SPI channels), "s3c_lcd"
// (the LCD controller's, sim/soc/s3c24x0/s3c24x0_lcd.h), "s3c_uart_sent" (the
// bytes UART n sent), "s3c_uart_sent_byte" (unit << 16 | index),
// "s3c_uart_rx" (unit << 16 | error bits << 8 | byte: a byte on its way in
// at the line rate). Built with
// S3C24X0_TEST_CHIP_2440 the SoC is an S3C2440 (its DMA controller), with
// the touch panel's ADC and the clock: "s3c_pen" (x | y << 10 pressed
// there, -1 lifted, -2 nothing; the answer the conversions so far), "s3c_rtc" (-1:
// the clock's seconds since 1970; else the BCD byte a & 0xff into the
// calendar register at a >> 8); the I2S controller answers its registers;
// "s3c_l3" (i: the i-th byte on the codec's L3 bus on port B, mode << 8 |
// byte, -1 past them; -1: the bits of a byte not finished; -2 forgets
// them); the SD interface (sim/soc/s3c24x0/s3c2440_sdi.h) answers its
// registers: "s3c_sdi_card" (1: an SD card over a fresh 1 MiB image whose
// byte i is i * 7 + i / 512; 0: the card taken out), "s3c_sdi_writes" (the
// interface's register writes so far), "s3c_sdi_write" (write n: offset
// << 32 | value), "s3c_sdi_image" (byte i of the image).

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "sim/soc/s3c24x0/s3c24x0.h"
#include "sim/soc/s3c24x0/s3c24x0_lcd.h"
#ifdef S3C24X0_TEST_CHIP_2440
#include "sim/soc/s3c24x0/s3c2440_adc.h"
#include "sim/soc/s3c24x0/s3c2440_rtc.h"
#include "sim/soc/s3c24x0/s3c2440_i2s.h"
#include "sim/soc/s3c24x0/s3c2440_sdi.h"
#include "sim/dev/sdmmc_card.h"
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#endif
#include "tests/runner/host/runner.h"

namespace {

sim::s3c24x0::Soc *g_soc;

#ifdef S3C24X0_TEST_CHIP_2440
// The SD interface with each register write the driver makes kept.
struct SdiLog : sim::Device {
	explicit SdiLog(sim::s3c24x0::Soc &s) : sdi(s) {}
	const char *name() const override { return "s3c2440-sdi-log"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		return sdi.read(off, width, val);
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		writes.push_back((uint64_t)off << 32 | val);
		return sdi.write(off, width, val);
	}
	sim::s3c24x0::Sdi sdi;
	std::vector<uint64_t> writes;
	std::vector<uint8_t> image;
};

std::unique_ptr<sim::SdmmcCard>
sd_card(std::vector<uint8_t> *image)
{
	image->resize(1u << 20);
	for (size_t i = 0; i < image->size(); i++)
		(*image)[i] = (uint8_t)(i * 7 + i / 512);
	char path[] = "/tmp/s3c_sdi_XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0)
		return nullptr;
	const bool ok = ::write(fd, image->data(), image->size()) == (ssize_t)image->size();
	close(fd);
	auto card = std::make_unique<sim::SdmmcCard>(sim::SdmmcCard::Kind::SD);
	std::string err;
	const bool opened = ok && card->open(path, &err);
	unlink(path);
	return opened ? std::move(card) : nullptr;
}
#endif

void
setup(sim::Machine &m)
{
	m.board.cpu_hz = 200000000;
	sim::arm::core_install(m, sim::arm::kArm920t);
#ifdef S3C24X0_TEST_CHIP_2440
	auto soc = std::make_unique<sim::s3c24x0::Soc>(m, sim::s3c24x0::Chip::S3C2440);
#else
	auto soc = std::make_unique<sim::s3c24x0::Soc>(m);
#endif
	g_soc = soc.get();
	g_soc->attach();
	g_soc->clk.r[1] = 0x0005c040;
	g_soc->clk.r[5] = 3;
	m.devices.push_back(std::move(soc));
#ifdef S3C24X0_TEST_CHIP_2440
	auto adc = std::make_unique<sim::s3c24x0::Adc>(*g_soc);
	auto rtc = std::make_unique<sim::s3c24x0::Rtc>(m);
	m.bus.attach(sim::s3c24x0::ADC_BASE, sim::s3c24x0::ADC_SIZE, adc.get());
	m.bus.attach(sim::s3c24x0::RTC_BASE, sim::s3c24x0::RTC_SIZE, rtc.get());
	m.test_hooks["s3c_pen"] = [a = adc.get()](int64_t v) -> int64_t { return a->hook(v); };
	// The L3 bus as the codec reads it: mode on pin 2, data on 3, clock
	// on 4, a bit on each rising clock edge, the least significant first;
	// a change of mode starts a new byte.
	struct L3 {
		uint32_t last = 0;
		unsigned bits = 0;
		uint8_t byte = 0;
		std::vector<uint16_t> bytes;
	};
	auto l3 = std::make_shared<L3>();
	g_soc->gpio.on_portb = [l3](uint32_t v) {
		constexpr uint32_t MODE = 0x04, DATA = 0x08, CLOCK = 0x10;
		if ((v ^ l3->last) & MODE)
			l3->bits = 0, l3->byte = 0;
		if ((v & CLOCK) && !(l3->last & CLOCK)) {
			if (v & DATA)
				l3->byte |= (uint8_t)(1u << l3->bits);
			if (++l3->bits == 8) {
				l3->bytes.push_back((uint16_t)((v & MODE ? 0x100 : 0) | l3->byte));
				l3->bits = 0, l3->byte = 0;
			}
		}
		l3->last = v;
	};
	m.test_hooks["s3c_l3"] = [l3](int64_t i) -> int64_t {
		if (i == -1)
			return l3->bits;
		if (i == -2) {
			l3->bytes.clear();
			l3->bits = 0, l3->byte = 0;
			return 0;
		}
		return i >= 0 && (size_t)i < l3->bytes.size() ? l3->bytes[(size_t)i] : -1;
	};
	m.test_hooks["s3c_rtc"] = [r = rtc.get()](int64_t v) -> int64_t { return r->hook(v); };
	m.devices.push_back(std::move(adc));
	m.devices.push_back(std::move(rtc));
	m.add_device<sim::s3c24x0::I2s>(sim::s3c24x0::I2S_BASE, sim::s3c24x0::I2S_SIZE, *g_soc);
	auto *sdi = m.add_device<SdiLog>(sim::s3c24x0::SDI_BASE, sim::s3c24x0::SDI_SIZE, *g_soc);
	m.test_hooks["s3c_sdi_card"] = [sdi](int64_t v) -> int64_t {
		if (v == 0) {
			(void)sdi->sdi.remove();
			return 0;
		}
		auto card = sd_card(&sdi->image);
		if (card == nullptr)
			return -1;
		sdi->sdi.insert(std::move(card));
		return 0;
	};
	m.test_hooks["s3c_sdi_writes"] = [sdi](int64_t) -> int64_t { return (int64_t)sdi->writes.size(); };
	m.test_hooks["s3c_sdi_write"] = [sdi](int64_t n) -> int64_t {
		return n >= 0 && (size_t)n < sdi->writes.size() ? (int64_t)sdi->writes[(size_t)n] : -1;
	};
	m.test_hooks["s3c_sdi_image"] = [sdi](int64_t i) -> int64_t {
		return i >= 0 && (size_t)i < sdi->image.size() ? sdi->image[(size_t)i] : -1;
	};
#endif
	m.test_hooks["s3c_level"] = [](int64_t a) -> int64_t {
		g_soc->intc.set_level((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["s3c_pulse"] = [](int64_t n) -> int64_t {
		g_soc->intc.pulse((unsigned)n);
		return 0;
	};
	m.test_hooks["s3c_sub"] = [](int64_t a) -> int64_t {
		g_soc->intc.set_sub((unsigned)(a & 0xff), (a >> 8) & 1);
		return 0;
	};
	m.test_hooks["s3c_extint"] = [](int64_t n) -> int64_t {
		g_soc->gpio.extint((unsigned)n);
		return 0;
	};
	m.test_hooks["s3c_dma_request"] = [](int64_t c) -> int64_t {
		g_soc->dmac.request((unsigned)c);
		return 0;
	};
	m.test_hooks["s3c_key"] = [](int64_t b) -> int64_t {
		g_soc->spi.key((uint8_t)b);
		return 0;
	};
	m.test_hooks["s3c_kbd_held"] = [](int64_t) -> int64_t {
		return (int64_t)g_soc->spi.keys.size();
	};
	m.test_hooks["s3c_spi_shifts"] = [](int64_t) -> int64_t {
		return (int64_t)g_soc->spi.shifts;
	};
#ifndef S3C24X0_TEST_CHIP_2440
	auto *lcd = m.add_device<sim::s3c24x0::Lcd>(sim::s3c24x0::LCD_BASE, sim::s3c24x0::LCD_SIZE, m);
	m.test_hooks["s3c_lcd"] = [lcd](int64_t what) { return lcd->hook(what); };
#endif
	m.test_hooks["s3c_uart_sent"] = [](int64_t unit) -> int64_t {
		return unit >= 0 && unit < 3 ? (int64_t)g_soc->uarts[unit]->sent.size() : -1;
	};
	m.test_hooks["s3c_uart_sent_byte"] = [](int64_t a) -> int64_t {
		const int64_t unit = a >> 16;
		const size_t i = (size_t)(a & 0xffff);
		if (unit < 0 || unit >= 3 || i >= g_soc->uarts[unit]->sent.size())
			return -1;
		return (uint8_t)g_soc->uarts[unit]->sent[i];
	};
	m.test_hooks["s3c_uart_rx"] = [](int64_t a) -> int64_t {
		const int64_t unit = a >> 16;
		if (unit < 0 || unit >= 3)
			return -1;
		g_soc->uarts[unit]->receive((uint8_t)a, (uint8_t)(a >> 8));
		return 0;
	};
	m.test_hooks["s3c_reg"] = [&m](int64_t pa) -> int64_t {
		uint32_t v = 0;
		uint32_t off;
		sim::Device *d = m.bus.find((uint32_t)pa, &off);
		if (d == nullptr || !d->read(off, 4, &v))
			return -1;
		return v;
	};
}

ktest_host::TestSetup s3c24x0_setup(setup);

} // namespace
