// The AU0828 model (sim/dev/usb/au0828_dev.*) on port 1 of the first Orion
// USB unit, with the AU8522 ("au8522.*" hooks) and the XC5000 ("xc5k.*")
// behind its I2C master, ffmpeg's transport stream on its bulk endpoint
// and ffmpeg's UYVY picture as fields on its isochronous endpoint, through
// "au0828dev.*" hooks.

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "sim/dev/tvdemod.h"
#include "sim/dev/usb/au0828_dev.h"
#include "sim/dev/xceive.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"
#include "ts_cases.h"

namespace {

using sim::usb::Au0828Dev;

std::unique_ptr<Au0828Dev> dev;

// One 720x480 UYVY frame from ffmpeg, queued as the bridge sends it: a
// frame-complete header, the even field in headerless packets, the odd
// field behind a header, and a frame-complete header again. The
// frame's FNV-1a, or -1 without ffmpeg.
int64_t
queue_uyvy_frame()
{
	FILE *f = popen("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=720x480 "
	    "-frames:v 1 -pix_fmt uyvy422 -f rawvideo -", "r");
	if (f == nullptr)
		return -1;
	std::vector<uint8_t> frame(Au0828Dev::FRAME_BYTES);
	const size_t n = fread(frame.data(), 1, frame.size(), f);
	if (pclose(f) != 0 || n != frame.size())
		return -1;
	dev->iso_packets.push_back({0xc0, 0, 0, 0, 0, 0, 0, 0});
	dev->queue_frame(frame.data());
	uint32_t h = 2166136261u;
	for (uint8_t b : frame)
		h = (h ^ b) * 16777619u;
	return h;
}

void
setup(sim::Machine &m)
{
	static std::map<sim::Machine *, std::unique_ptr<sim::TvDemod>> au;
	static std::map<sim::Machine *, std::unique_ptr<sim::XceiveTuner>> xc;
	au[&m] = std::make_unique<sim::TvDemod>(m, "au8522", 0x47, 2);
	xc[&m] = std::make_unique<sim::XceiveTuner>(m, "xc5k", 0x61);
	dev.reset();
	// Arg: the last alternate of interface 0 (0 for the usual 5).
	m.test_hooks["au0828dev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if (dev != nullptr)
			u->ehci.unplug(1);
		dev = std::make_unique<Au0828Dev>(v > 0 ? (uint8_t)v : 5);
		dev->targets = {au[&m].get(), xc[&m].get()};
		dev->stream.assign(ts_stream, ts_stream + sizeof(ts_stream));
		u->ehci.plug(1, dev.get());
		return 0;
	};
	m.test_hooks["au0828dev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	m.test_hooks["au0828dev.uyvy"] = [](int64_t) -> int64_t {
		return dev != nullptr ? queue_uyvy_frame() : -1;
	};
	m.test_hooks["au0828dev.isoleft"] = [](int64_t) -> int64_t {
		return dev != nullptr ? (int64_t)dev->iso_packets.size() : -1;
	};
	m.test_hooks["au0828dev.reg"] = [](int64_t v) -> int64_t {
		return dev != nullptr ? dev->regs[(size_t)(v & 0xfff)] : -1;
	};
	// The count of register writes (arg -1), or write arg as reg << 8 | value.
	m.test_hooks["au0828dev.write"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		if (v < 0)
			return (int64_t)dev->writes.size();
		return (size_t)v < dev->writes.size() ? dev->writes[(size_t)v] : -1;
	};
}

ktest_host::TestSetup au0828dev_setup(setup);

} // namespace
