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

private:
	TvDemod demod_;
	XceiveTuner tuner_;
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
	if (spec.rfind("au0828:ts=", 0) != 0) {
		*err = "au0828[:ts=PATH]";
		return nullptr;
	}
	std::ifstream f(spec.substr(10), std::ios::binary);
	if (!f) {
		*err = "cannot open the stream " + spec.substr(10);
		return nullptr;
	}
	d->stream.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	return d;
}

} // namespace sim::usb
