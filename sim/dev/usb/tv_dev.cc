#include "sim/dev/usb/tv_dev.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sim/dev/tvdemod.h"
#include "sim/dev/usb/au0828_dev.h"
#include "sim/dev/usb/em28xx_dev.h"
#include "sim/dev/xceive.h"

namespace sim::usb {

namespace {

// The bridge owns the chips behind it, so they live and go with the plug.
class Au0828Board : public Au0828Dev {
public:
	explicit Au0828Board(Machine &m) : demod_(m, "au8522", 0x47, 2), tuner_(m, "xc5k", 0x61)
	{
		targets = {&demod_, &tuner_};
		// Product 5000: the tuner's firmware is already running.
		m.test_hooks["xc5k.set"](8 << 16 | 5000);
	}

	// While capture runs the frames go round, each behind the last one's
	// complete header; the first header starts the even field.
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override
	{
		if (ep == 1 && regs[0x100] == 0xb3 && iso_packets.empty() && !frames.empty()) {
			if (!started_)
				iso_packets.push_back({0xc0, 0, 0, 0, 0, 0, 0, 0});
			started_ = true;
			queue_frame(frames.data() + next_ * FRAME_BYTES);
			next_ = (next_ + 1) % (frames.size() / FRAME_BYTES);
		}
		return Au0828Dev::in(ep, buf, max, len);
	}

	std::vector<uint8_t> frames;	// whole UYVY frames, one after another

private:
	TvDemod demod_;
	XceiveTuner tuner_;
	bool started_ = false;
	size_t next_ = 0;
};

class Em28xxBoard : public Em28xxDev {
public:
	explicit Em28xxBoard(Machine &m) : demod_(m, "lg3303", 0x0e, 1), tuner_(m, "xc3028", 0x61)
	{
		targets = {&demod_, &tuner_};
		ring_while_waiting = true;
	}

private:
	TvDemod demod_;
	XceiveTuner tuner_;
};

// "em28xx[:ir=HHHHHH,...]": the reports waiting for the remote control's reader.
std::unique_ptr<Function>
make_em28xx(const std::string &spec, Machine &m, std::string *err)
{
	auto d = std::make_unique<Em28xxBoard>(m);
	if (spec == "em28xx")
		return d;
	if (spec.rfind("em28xx:ir=", 0) != 0) {
		*err = "em28xx[:ir=HHHHHH,...]";
		return nullptr;
	}
	for (size_t at = 10; at <= spec.size();) {
		size_t comma = spec.find(',', at);
		if (comma == std::string::npos)
			comma = spec.size();
		const std::string h = spec.substr(at, comma - at);
		char *end;
		const unsigned long v = strtoul(h.c_str(), &end, 16);
		if (h.size() != 6 || *end != '\0') {
			*err = "em28xx:ir= takes six hex digits per report";
			return nullptr;
		}
		d->ir_reports.push_back({(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
		at = comma + 1;
	}
	return d;
}

} // namespace

std::unique_ptr<Function>
make_tv_function(const std::string &spec, Machine &m, std::string *err)
{
	if (spec == "em28xx" || spec.rfind("em28xx:", 0) == 0)
		return make_em28xx(spec, m, err);
	if (spec != "au0828" && spec.rfind("au0828:", 0) != 0)
		return nullptr;
	auto d = std::make_unique<Au0828Board>(m);
	if (spec == "au0828")
		return d;
	const bool ts = spec.rfind("au0828:ts=", 0) == 0;
	if (!ts && spec.rfind("au0828:uyvy=", 0) != 0) {
		*err = "au0828[:ts=PATH|:uyvy=PATH]";
		return nullptr;
	}
	const std::string path = spec.substr(ts ? 10 : 12);
	std::ifstream f(path, std::ios::binary);
	if (!f) {
		*err = "cannot open " + path;
		return nullptr;
	}
	std::vector<uint8_t> &to = ts ? d->stream : d->frames;
	to.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	if (!ts && (to.empty() || to.size() % Au0828Dev::FRAME_BYTES != 0)) {
		*err = "au0828:uyvy= takes whole 720x480 UYVY frames";
		return nullptr;
	}
	return d;
}

} // namespace sim::usb
